#include "commands/commands.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "print/event_text.hpp"
#include "print/output.hpp"
#include "print/status_text.hpp"
#include "session/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>
#include <csignal>

namespace omvela::cli {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

struct WatchOptions {
  // After a failed connection attempt.
  std::chrono::milliseconds retry{3000};
  // After the unit's connection ended, before connecting again.
  std::chrono::milliseconds pause{2000};
};

enum class Next { Reconnect, Stop };

// Prints one event; false when it was the end of the connection.
bool print_event(const Session& session, const SessionEvent& event) {
  if (const auto* m = std::get_if<SessionEvent::Message>(&event.value)) {
    // Battery reports come every few seconds; shown only when asked for with -v.
    if (std::holds_alternative<msg::Battery>(m->message) && !log::enabled(log::Level::Info, "omvela_cli")) return true;
    const UnitState state = session.snapshot();
    std::optional<DeviceType> kind;
    if (state.status) kind = state.status->device_type;
    write_stdout(fmt::format("{}  {}\n", elapsed_stamp(), watch_line(m->message, kind)));
    return true;
  }
  if (const auto* u = std::get_if<SessionEvent::Unrecognised>(&event.value)) {
    write_stdout(fmt::format("{}  unrecognised bytes {}\n", elapsed_stamp(), to_hex(u->bytes)));
    return true;
  }
  const auto& closed = std::get<SessionEvent::Closed>(event.value);
  write_stdout(fmt::format("{}  disconnected: {}; reconnecting\n", elapsed_stamp(), closed.reason));
  return false;
}

}  // namespace

Flow run_watch(CommandContext& ctx, const WatchArgs& args) {
  const WatchOptions options;
  auto ex = co_await asio::this_coro::executor;
  // One handler for the whole run: a Ctrl-C while connecting is kept and ends the
  // next wait, instead of killing the process mid-line.
  asio::signal_set interrupt(ex);
  boost::system::error_code ec;
  interrupt.add(SIGINT, ec);
  if (ec) co_return fail(Failure(Error::io(ec)));
  asio::steady_timer timer(ex);
  auto ctrl_c = [&] { return interrupt.async_wait(asio::as_tuple(asio::use_awaitable)); };

  for (;;) {
    auto session = co_await connect_unit(ctx, args.target);
    if (!session) {
      write_stderr(fmt::format("{}; retrying in 3 s\n", session.error().full()));
      timer.expires_after(options.retry);
      auto first = co_await (ctrl_c() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (first.index() == 0) co_return Outcome<void>{};
      continue;
    }
    // Subscribed before anything is sent, so the replies below are among the events.
    auto events = session->subscribe();
    auto state = co_await session->read_status();
    if (!state) co_return fail(Failure(state.error()));
    print_unit_status(session->addr(), std::nullopt, session->hmi(), session->omvela(), session->protocol(), *state);
    if (state->status && state->status->device_type != DeviceType::Tx && state->status->link == LinkState::Linked) {
      // From now on the unit reports its signal by itself.
      auto sent = co_await session->request(Command::set_auto_signal(true));
      if (!sent) co_return fail(Failure(sent.error()));
    }
    write_stdout(fmt::format("watching {} (Ctrl-C to stop)\n", endpoint_text(session->addr())));

    bool connected = true;
    while (connected) {
      auto next = co_await (ctrl_c() || events.recv());
      if (next.index() == 0) co_return Outcome<void>{};
      auto& item = std::get<1>(next);
      if (auto* event = std::get_if<SessionEvent>(&item)) {
        connected = print_event(*session, *event);
      } else if (std::holds_alternative<async::Ended>(item)) {
        connected = false;  // the session is gone without its closing event
      }  // lost events are skipped: only what comes next is printed
    }
    timer.expires_after(options.pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace omvela::cli
