#include "lib/run_cli.hpp"

#include "build_settings.hpp"
#include "lib/dispatch.hpp"
#include "lib/grammar.hpp"
#include "lib/logging.hpp"
#include "print/output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace omvela::cli {

namespace {

Failure output_failure(std::error_code ec) { return Failure(fmt::format("writing to standard output: {}", ec.message())); }

}  // namespace

int run_parsed(const Cli& cli) {
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  boost::asio::io_context io(static_cast<int>(workers));
  std::optional<Outcome<void>> result;
  // Output that cannot be written ends the command: nobody would see what it does next.
  on_stdout_failure([&io] { io.stop(); });

  // The command runs on a strand: its "first of these" waits (Ctrl-C or the next
  // event, say) must never see a completion and a cancellation on two threads at
  // once. What it starts (sessions, simulated units) gets strands of its own.
  boost::asio::co_spawn(boost::asio::make_strand(io), run_command(cli), [&](std::exception_ptr error, Outcome<void> outcome) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        outcome = fail(Failure(fmt::format("internal error: {}", e.what())));
      } catch (...) {
        outcome = fail(Failure("internal error"));
      }
    }
    result = std::move(outcome);
    // The command is over: whatever it left behind ends with the runtime.
    io.stop();
  });

  // A task that escapes with an exception ends the run as a failure, never the process.
  std::mutex escaped_mutex;
  std::optional<std::string> escaped;
  auto work = [&] {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        std::lock_guard lock(escaped_mutex);
        if (!escaped) escaped = e.what();
        io.stop();
      }
    }
  };

  std::vector<std::thread> threads;
  try {
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::system_error& e) {
    io.stop();
    for (auto& t : threads) t.join();
    std::fflush(stdout);
    fmt::print(stderr, "error: {}\n", to_string(Error::io(e.code())));
    return 1;
  }
  for (auto& t : threads) t.join();
  on_stdout_failure(nullptr);
  std::fflush(stdout);

  if (auto failed = stdout_failure(); failed && (!result || *result)) result = fail(output_failure(*failed));
  if (escaped && (!result || *result)) result = fail(Failure(fmt::format("internal error: {}", *escaped)));
  if (!result) result = fail(Failure("the command ended without a result"));
  if (!*result) {
    fmt::print(stderr, "error: {}\n", result->error().full());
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
  setup_logging(choose_filter(cli.verbose, cli.trace, process_env(kLogFilterEnv)),
                !process_env("NO_COLOR") && isatty(STDERR_FILENO));
  return run_parsed(cli);
}

}  // namespace omvela::cli
