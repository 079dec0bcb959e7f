/*
 * Sorts a start into app or console by exact, case-sensitive argument text.
 */
#include "gui/src/main/face.hpp"

#include <algorithm>

namespace omvela::app {

Face choose_face(std::span<const std::string> args, std::string_view hook_prefix) {
  if (args.empty()) return Face::App;
  if (args.size() == 1 && args[0] == "--demo") return Face::App;
  // An empty prefix would match every first argument, so it counts as no hook.
  if (!hook_prefix.empty() && args[0].starts_with(hook_prefix)) return Face::App;
  return Face::Console;
}

bool wants_demo(std::span<const std::string> argv) {
  return std::ranges::find(argv, std::string_view("--demo")) != argv.end();
}

}  // namespace omvela::app
