#include "cli/src/lib/run_cli.hpp"

#include "build_settings.hpp"
#include "cli/src/lib/ctrl_c.hpp"
#include "cli/src/lib/dispatch.hpp"
#include "cli/src/lib/grammar.hpp"
#include "cli/src/lib/logging.hpp"
#include "client/src/lib/file_limit.hpp"
#include "client/src/lib/runtime.hpp"
#include "cli/src/print/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace omvela::cli {

namespace {

Failure output_failure(std::error_code ec) { return Failure(fmt::format("writing to standard output: {}", ec.message())); }

}  // namespace

int run_parsed(const Cli& cli) {
  // A command that runs until Ctrl-C reads it on its loop: held back from here on, before
  // the runtime starts a thread, it reaches no thread as a signal.
  std::optional<HeldCtrlC> held;
  if (std::holds_alternative<SimArgs>(cli.command) || std::holds_alternative<WatchArgs>(cli.command)) held.emplace();
  Runtime runtime;
  // Output that cannot be written ends the command: nobody would see what it does next.
  on_stdout_failure([&runtime] { runtime.stop(); });
  auto ran = runtime.block_on(run_command(cli));
  on_stdout_failure(nullptr);
  std::fflush(stdout);
  if (auto failed = stdout_failure(); failed && (!ran || *ran)) {
    fmt::print(stderr, "error: {}\n", output_failure(*failed).full());
    return 1;
  }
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
    write_stdout(exit->out);
    write_stderr(exit->err);
    if (auto failed = stdout_failure(); failed && exit->code == 0) {
      write_stderr(fmt::format("error: {}\n", output_failure(*failed).full()));
      return 1;
    }
    return exit->code;
  }
  const Cli& cli = std::get<Cli>(parsed);
  setup_logging(choose_filter(cli.verbose, cli.trace, log::filter_env()), log::colour_for(log::Output::Stderr));
  if (auto limits = file_limit::raise_soft_limit()) log::debug(kLogTarget, "open-file limit {}", limits->soft);
  return run_parsed(cli);
}

}  // namespace omvela::cli
