#pragma once
// The desktop shell: one GTK window holding one WebKit web view that shows the stored
// page and carries its calls to the backend and the backend's events to it.
#include "gui/src/app/host.hpp"
#include "gui/src/shell/one_app.hpp"
#include "gui/src/shell/shell_config.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace omvela::shell {

class Shell {
 public:
  // Opens the display; fails without one. Call on the thread that will run the loop.
  static std::expected<std::unique_ptr<Shell>, std::string> create(ShellConfig config, int& argc, char**& argv);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens the window, builds the backend (the set-up hook), loads the page and runs the
  // event loop until the window closes; the backend's exit hook runs on the way out.
  // A later start that knocks at `door` (when there is one) brings the window to the
  // front. Returns the process's exit code, kStartFailed when the factory built no backend.
  int run(const app::BackendFactory& make_backend, const std::vector<std::string>& argv, app::AppDoor* door);

 private:
  struct State;
  explicit Shell(ShellConfig config);
  std::shared_ptr<State> state_;
};

}  // namespace omvela::shell
