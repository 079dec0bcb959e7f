// The window's backend: the same one the bridge harness runs, on the window's host.
#include "gui/src/main/backend.hpp"

#include "gui/src/backend/app_backend.hpp"

namespace omvela::app {

std::unique_ptr<Backend> make_backend(Host& host, const std::vector<std::string>& argv) {
  return make_app_backend(host, argv);
}

}  // namespace omvela::app
