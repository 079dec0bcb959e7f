/*
 * Starts simulated units, lists their addresses with a ready-made command to try, and then waits
 * for Ctrl-C. The simulator is held by this coroutine for the whole wait, so it lives until the
 * flow returns. Failures in building the specs or in starting carry the same context text.
 */
#include "cli/src/commands/commands.hpp"
#include "cli/src/lib/ctrl_c.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/print/output.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/src/sim/spec.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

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
  auto interrupt = CtrlC::open(ex);
  if (!interrupt) co_return fail(Failure(interrupt.error()));

  std::string out = fmt::format("Simulating protocol {}:\n", args.protocol);
  std::string addrs;
  // Addresses are taken from the running simulator, not from the arguments. Each is used twice: on
  // its own line, and joined with single blanks for the hint, so two units give one `status`
  // command naming both.
  for (const sim::SimUnitInfo& unit : sim->units()) {
    out += fmt::format("  {}  {}\n", unit.kind, endpoint_text(unit.address));
    if (!addrs.empty()) addrs += ' ';
    addrs += endpoint_text(unit.address);
  }
  out += fmt::format("\nTry:  omvela status {}\nCtrl-C to stop.\n", addrs);
  write_stdout(out);

  // An empty error code means the wait ended normally, which makes Ctrl-C a successful exit.
  if (auto ec = co_await interrupt->wait()) co_return fail(Failure(Error::io(ec)));
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
