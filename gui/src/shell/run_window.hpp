#pragma once
// The desktop app inside the window module, once the executable has set up logging:
// the shell's configuration built on a start-up thread, the window and its event loop.
// Returns the process's exit code. The executable reaches it through `omvela_window_run`.
#include "gui/src/app/host.hpp"
#include "gui/src/shell/one_app.hpp"

namespace omvela::app {

// `door`, when there is one, answers later starts of the app with this window.
int run_window(int argc, char** argv, const BackendFactory& make_backend, AppDoor* door);

}  // namespace omvela::app

extern "C" int omvela_window_run(int argc, char** argv, const omvela::app::BackendFactory* make_backend,
                                 omvela::app::AppDoor* door);
