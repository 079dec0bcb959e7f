// find_units: a discovery run for a few seconds; every unit that answers is added.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "gui/src/commands/page_command_options.hpp"
#include "client/src/discovery/discovery.hpp"

#include <algorithm>

namespace omvela::app {

namespace asio = boost::asio;

namespace {
// Units answer on their control port's default; one found by discovery is kept there.
constexpr std::uint16_t kUnitPort = 10001;
}  // namespace

std::chrono::steady_clock::duration listen_time(double seconds) {
  // Below a second most units have not answered yet; past 15 s the page looks stuck.
  const double clamped = std::min(std::max(seconds, 1.0), 15.0);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(clamped));
}

asio::awaitable<Answer> find_units_with(CommandState state, Json args, FindUnitsOptions options) {
  auto seconds = number_arg(args, "seconds", "find_units");
  if (!seconds) co_return std::unexpected(std::move(seconds.error()));
  DiscoveryOptions run;
  run.targets = std::move(options.targets);
  run.bind_port = options.bind_port;
  run.listen = listen_time(*seconds);
  auto found = co_await run_discovery(std::move(run));
  if (!found) co_return std::unexpected(to_string(found.error()));
  // A unit already in the table keeps its entry and its session; it still counts.
  for (const DiscoveredUnit& unit : *found) {
    state.m->add(asio::ip::tcp::endpoint(unit.ip, kUnitPort), false, std::nullopt, std::nullopt);
  }
  co_return Json(found->size());
}

asio::awaitable<Answer> find_units(CommandState state, Json args) {
  co_return co_await find_units_with(std::move(state), std::move(args), {});
}

}  // namespace omvela::app
