#include "cli/src/lib/run_cli.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  // Without a command (or with only --demo) this would be the desktop app.
  if (argc <= 1 || (argc == 2 && std::strcmp(argv[1], "--demo") == 0)) {
    std::fputs("omvela: the desktop app is not in this build; run omvela --help for the console commands\n", stderr);
    return 1;
  }
  return omvela::cli::run_cli(argc, argv);
}
