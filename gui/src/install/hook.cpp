#include "install/hook.hpp"

namespace omvela::install {

std::optional<int> run_startup_hook(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return std::nullopt;
}

}  // namespace omvela::install
