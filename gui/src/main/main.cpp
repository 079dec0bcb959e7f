// The one executable: the console tool when given a command, the desktop app without.
#include "gui/src/install/hook.hpp"
#include "cli/src/lib/run_cli.hpp"
#include "gui/src/main/backend.hpp"
#include "gui/src/main/face.hpp"
#include "gui/src/main/run_app.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto face = omvela::app::choose_face(args, omvela::install::kHookPrefix);
  // The installer's hook runs in every face, before either starts.
  if (auto code = omvela::install::run_startup_hook(argc, argv)) return *code;
  if (face == omvela::app::Face::Console) return omvela::cli::run_cli(argc, argv);
  // Nothing to release on Linux: a desktop start has no console of its own.
  return omvela::app::run_app(argc, argv, omvela::app::make_backend);
}
