#include "cli/src/lib/run_cli.hpp"

#include "build_settings.hpp"
#include "cli/src/lib/dispatch.hpp"
#include "cli/src/lib/grammar.hpp"
#include "cli/src/lib/logging.hpp"
#include "client/src/lib/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace omvela::cli {

int run_parsed(const Cli& cli) {
  Runtime runtime;
  auto ran = runtime.block_on(run_command(cli));
  std::fflush(stdout);
  if (!ran) {
    // The runtime itself could not run the command (no thread, or the command threw).
    fmt::print(stderr, "error: {}\n", to_string(ran.error()));
    return 1;
  }
  Outcome<void> result = std::move(*ran);
  if (auto escaped = runtime.escaped(); escaped && result) {
    result = fail(Failure(fmt::format("internal error: {}", *escaped)));
  }
  if (!result) {
    fmt::print(stderr, "error: {}\n", result.error().full());
    return 1;
  }
  return 0;
}

int run_cli(int argc, char** argv) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto parsed = parse_cli(args, process_env, build::kXpicoDefaultPassword);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    std::fflush(stdout);
    return exit->code;
  }
  const Cli& cli = std::get<Cli>(parsed);
  setup_logging(choose_filter(cli.verbose, cli.trace, log::filter_env()),
                !process_env("NO_COLOR") && isatty(STDERR_FILENO));
  return run_parsed(cli);
}

}  // namespace omvela::cli
