#include "commands/commands.hpp"
#include "lib/async/state_cell.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "print/event_text.hpp"
#include "print/output.hpp"
#include "print/status_text.hpp"
#include "session/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <memory>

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

// Ends the Ctrl-C task with the command.
struct StopOnExit {
  std::shared_ptr<asio::signal_set> interrupt;
  ~StopOnExit() {
    boost::system::error_code ignored;
    interrupt->cancel(ignored);
  }
};

// Waits for Ctrl-C and marks it caught; ends early when the handler is cancelled.
asio::awaitable<void> keep_ctrl_c(std::shared_ptr<asio::signal_set> interrupt, async::StateWriter<bool> caught) {
  auto [ec, number] = co_await interrupt->async_wait(asio::as_tuple(asio::use_awaitable));
  if (!ec) caught.modify([](bool& c) { c = true; });
}

}  // namespace

Flow run_watch(CommandContext& ctx, const WatchArgs& args) {
  const WatchOptions options;
  auto ex = co_await asio::this_coro::executor;
  // One handler for the whole run, in a task of its own that keeps the Ctrl-C as a
  // state: a Ctrl-C while connecting ends the next wait instead of killing the process
  // mid-line, and one that comes together with an event is never lost to it.
  auto interrupt = std::make_shared<asio::signal_set>(ex);
  boost::system::error_code ec;
  interrupt->add(SIGINT, ec);
  if (ec) co_return fail(Failure(Error::io(ec)));
  auto [caught, seen] = async::make_state_cell<bool>(ex, false);
  asio::co_spawn(ex, keep_ctrl_c(interrupt, std::move(caught)), asio::detached);
  const StopOnExit stop_listening{interrupt};
  auto ctrl_c = [changes = seen.changes()]() mutable { return changes.async_wait(asio::as_tuple(asio::use_awaitable)); };
  asio::steady_timer timer(ex);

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
    auto first = co_await (ctrl_c() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 0) co_return Outcome<void>{};
  }
}

}  // namespace omvela::cli
