#pragma once
// The desktop app from start to end: logging, the shell's configuration built on a
// start-up thread, the window and its event loop. Returns the process's exit code. A
// start while the user's app already runs shows that app's window and ends (one_app.hpp).
#include "gui/src/app/host.hpp"

namespace omvela::app {

int run_app(int argc, char** argv, const BackendFactory& make_backend);

}  // namespace omvela::app
