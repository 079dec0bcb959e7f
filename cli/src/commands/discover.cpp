/*
 * Checks the discovery arguments, runs the search and prints a line for each unit found. The query
 * targets are parsed first and the listening time second, so a mistake in either ends the run
 * before anything is sent. Errors travel up through the returned outcome, and the output is
 * gathered into one string and written once.
 */
#include "cli/src/commands/discover.hpp"

#include "cli/src/commands/commands.hpp"
#include "cli/src/lib/context.hpp"
#include "cli/src/print/output.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace omvela::cli {
namespace {

// A year is far beyond any useful listening time and far inside what a clock holds.
constexpr double kMaxListenSeconds = 31536000;

}  // namespace

boost::asio::awaitable<Outcome<std::vector<DiscoveredUnit>>> discover_units(const DiscoverArgs& args) {
  auto targets = parse_query_targets(args.query_targets);
  if (!targets) co_return fail(targets.error());
  // Finiteness is tested on its own because NaN compares false with both bounds and would slip
  // past them.
  if (!std::isfinite(args.time) || args.time < 0 || args.time > kMaxListenSeconds) {
    co_return fail(Failure(fmt::format("cannot listen for {} s: expected a number of seconds from 0 to {}", args.time, kMaxListenSeconds)));
  }
  DiscoveryOptions options;
  options.targets = std::move(*targets);
  options.listen = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(args.time));
  auto found = co_await run_discovery(std::move(options));
  if (!found) co_return fail(Failure(found.error()));
  co_return std::move(*found);
}

std::string discovered_line(const DiscoveredUnit& unit) {
  // A 12-character address gets four blanks of padding and then the separating one; without a
  // known MAC the line simply ends in blanks.
  return fmt::format("{:<16} {}\n", unit.ip.to_string(), format_mac(unit).value_or(""));
}

Flow run_discover(CommandContext&, const DiscoverArgs& args) {
  auto units = co_await discover_units(args);
  if (!units) co_return fail(units.error());
  // Finding nothing counts as success here and only earns a hint, whereas `status` treats an empty
  // search as a failure.
  if (units->empty()) {
    write_stdout("No units answered. Is this computer on the same network as the units?\n");
    co_return Outcome<void>{};
  }
  std::string out;
  for (const DiscoveredUnit& unit : *units) out += discovered_line(unit);
  write_stdout(out);
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
