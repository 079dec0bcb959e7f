// A build without the desktop window (OMVELA_GUI off, say for the sanitizer stage):
// the app face only says so.
#include "gui/src/main/run_app.hpp"

#include <cstdio>

namespace omvela::app {

int run_app(int, char**, const BackendFactory&) {
  std::fputs("error while starting Omvela: this build has no desktop window\n", stderr);
  return kStartFailed;
}

}  // namespace omvela::app
