#pragma once
// The update framework on Linux, as the app's updater sees it: a copy is managed
// when it runs from the install layout; releases come from the HTTPS feed, are
// verified after download, wait in packages/, and are applied by a helper process
// once the app has ended.
#include "gui/src/app/host.hpp"
#include "gui/src/install/https_fetch.hpp"
#include "gui/src/install/layout.hpp"
#include "gui/src/updater/framework.hpp"
#include "gui/src/updater/updater.hpp"

#include <sys/types.h>

#include <memory>

namespace omvela::install {

struct FrameworkOptions {
  std::optional<fs::path> data_folder;  // absent: user_data_home()
  std::optional<fs::path> executable;   // the running copy; absent: /proc/self/exe
  std::optional<fs::path> helper;       // runs the apply step; absent: the running copy
  // hex; absent: the build's key. The apply helper always uses the build's key, so a
  // copy given another here downloads what its own helper then refuses.
  std::optional<std::string> public_key;
  std::optional<pid_t> app_pid;         // what the apply step waits for; absent: this process
  FetchOptions fetch;
};

app::UpdateManagerFactory update_manager_factory(FrameworkOptions options = {});

// The app's updater over this framework, logging into the install's log folder.
std::shared_ptr<app::Updater> create_app_updater(std::shared_ptr<app::Host> host);

// Arguments of the apply step's helper (after the program path). No key among them:
// the helper verifies with the one it was built with.
std::vector<std::string> apply_step_arguments(const Layout& layout, pid_t app_pid, std::string_view version,
                                              bool restart, const std::vector<std::string>& restart_args);

}  // namespace omvela::install
