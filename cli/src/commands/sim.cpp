#include "cli/src/commands/commands.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/print/output.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/src/sim/spec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <csignal>
#include <tuple>

namespace omvela::cli {

namespace asio = boost::asio;

Flow run_sim(CommandContext&, const SimArgs& args) {
  std::vector<DeviceType> kinds;
  for (KindArg k : args.units) kinds.push_back(to_device_type(k));
  auto specs = sim::console_unit_specs(args.bind, args.port, kinds, args.protocol);
  if (!specs) co_return fail(Failure(specs.error()).context("starting the simulator"));
  auto sim = co_await sim::Simulator::start(std::move(*specs));
  if (!sim) co_return fail(Failure(sim.error()).context("starting the simulator"));

  auto ex = co_await asio::this_coro::executor;
  // Listening before the hint goes out, so a Ctrl-C right after it stops cleanly.
  asio::signal_set interrupt(ex);
  boost::system::error_code ec;
  interrupt.add(SIGINT, ec);
  if (ec) co_return fail(Failure(Error::io(ec)));

  std::string out = fmt::format("Simulating protocol {}:\n", args.protocol);
  std::string addrs;
  for (const sim::SimUnitInfo& unit : sim->units()) {
    out += fmt::format("  {}  {}\n", unit.kind, endpoint_text(unit.address));
    if (!addrs.empty()) addrs += ' ';
    addrs += endpoint_text(unit.address);
  }
  out += fmt::format("\nTry:  omvela status {}\nCtrl-C to stop.\n", addrs);
  write_stdout(out);

  std::tie(ec, std::ignore) = co_await interrupt.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(Failure(Error::io(ec)));
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
