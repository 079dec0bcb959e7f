#pragma once
// The backend both shells stand on: the runtime's worker threads, the unit manager
// and the page command dispatcher behind the `Backend` interface. The GTK shell and
// the bridge harness each make one with their own `Host`.
#include "gui/src/app/host.hpp"
#include "gui/src/manager/manager.hpp"
#include "gui/src/updater/update_jobs.hpp"
#include "gui/src/updater/updater.hpp"

#include <functional>

#include <memory>
#include <string>
#include <vector>

namespace omvela::app {

struct BackendOptions {
  ManagerOptions manager;
  unsigned workers = 0;  // 0: one per processor
  // Makes the updater; empty: the install framework's, over the user's install.
  std::function<std::shared_ptr<Updater>(std::shared_ptr<Host>)> updater;
  // Waits of the background update check (tests shorten them).
  BackgroundCheckTiming update_timing;
};

// `args` are the process's arguments; "--demo" among them starts the demo system.
// The host must outlive the backend.
std::unique_ptr<Backend> make_app_backend(std::shared_ptr<Host> host, const std::vector<std::string>& args,
                                          BackendOptions options = {});
// The same for a host the caller keeps (the GTK window's).
std::unique_ptr<Backend> make_app_backend(Host& host, const std::vector<std::string>& args,
                                          BackendOptions options = {});

}  // namespace omvela::app
