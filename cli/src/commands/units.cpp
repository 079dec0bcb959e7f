/*
 * Runs the commands that ask a unit to blink, to restart or to change its Quenzo mode. Each opens
 * a session with connect_unit, makes its request over it, and only then prints a line naming the
 * unit's address. The first error in either step becomes the command's own failure, so a printed
 * line means the request before it succeeded.
 */
#include "cli/src/commands/commands.hpp"

#include "client/src/lib/text.hpp"
#include "cli/src/print/event_text.hpp"
#include "cli/src/print/output.hpp"
#include "client/src/session/session.hpp"
#include "client/src/unit/quenzo.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>

namespace omvela::cli {
namespace {

namespace asio = boost::asio;

// Long enough for the last unit's blink command to leave before the process exits.
constexpr auto kIdentifyPause = std::chrono::milliseconds(300);

}  // namespace

Flow run_identify(CommandContext& ctx, const IdentifyArgs& args) {
  // One unit at a time, so the blinking can be matched to the line just printed.
  for (const std::string& target : args.targets) {
    // The session lasts for one pass of the loop. An error here or in the request ends the whole
    // command: with targets A, B and C and B out of reach, A is already blinking and C is not
    // tried.
    auto session = co_await connect_unit(ctx, target);
    if (!session) co_return fail(session.error());
    if (auto sent = co_await session->request(CommandKind::Identify); !sent) co_return fail(Failure(sent.error()));
    write_stdout(fmt::format("{}: identifying (LEDs blink for a few seconds)\n", endpoint_text(session->addr())));
  }
  // Waits once after the last target, not once per unit. The timer suspends only this coroutine,
  // where a thread sleep would hold up the event loop.
  asio::steady_timer pause(co_await asio::this_coro::executor, kIdentifyPause);
  co_await pause.async_wait(asio::use_awaitable);
  co_return Outcome<void>{};
}

Flow run_reboot(CommandContext& ctx, const RebootArgs& args) {
  auto session = co_await connect_unit(ctx, args.target);
  if (!session) co_return fail(session.error());
  if (auto sent = co_await session->request(CommandKind::Reboot); !sent) co_return fail(Failure(sent.error()));
  write_stdout(fmt::format("{}: restarting\n", endpoint_text(session->addr())));
  co_return Outcome<void>{};
}

Flow run_quenzo(CommandContext& ctx, const QuenzoArgs& args) {
  auto session = co_await connect_unit(ctx, args.target);
  if (!session) co_return fail(session.error());
  const bool wanted = to_bool(args.state);
  auto change = co_await unit::set_quenzo(*session, wanted);
  if (!change) co_return fail(Failure(change.error()));
  const std::string addr = endpoint_text(session->addr());
  // AlreadySet is a success too, but its text must not announce a restart.
  if (*change == unit::QuenzoChange::AlreadySet) {
    write_stdout(fmt::format("{}: Quenzo mode is already {}\n", addr, on_off(wanted)));
  } else {
    write_stdout(fmt::format("{}: Quenzo mode {}; the unit is restarting\n", addr, on_off(wanted)));
  }
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
