#include "cli/src/commands/commands.hpp"
#include "cli/src/lib/ctrl_c.hpp"
#include "client/src/lib/async/state_cell.hpp"
#include "cli/src/lib/logging.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/print/event_text.hpp"
#include "cli/src/print/output.hpp"
#include "cli/src/print/status_text.hpp"
#include "client/src/session/session.hpp"
#include "client/src/unit/keeper.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <memory>

namespace omvela::cli {

namespace asio = boost::asio;

namespace {

// Prints one event of the connection.
void print_event(const Session& session, const SessionEvent& event) {
  if (const auto* m = std::get_if<SessionEvent::Message>(&event.value)) {
    // Battery reports come every few seconds; shown only when asked for with -v.
    if (std::holds_alternative<msg::Battery>(m->message) && !info_enabled()) return;
    const UnitState state = session.snapshot();
    std::optional<DeviceType> kind;
    if (state.status) kind = state.status->device_type;
    write_stdout(fmt::format("{}  {}\n", elapsed_stamp(), watch_line(m->message, kind)));
    return;
  }
  if (const auto* u = std::get_if<SessionEvent::Unrecognised>(&event.value)) {
    write_stdout(fmt::format("{}  unrecognised bytes {}\n", elapsed_stamp(), to_hex(u->bytes)));
  }
}

// Reads and prints the state of a fresh connection and starts the unit's own signal
// reports where it has them.
asio::awaitable<Outcome<void>> announce(const Session& session) {
  auto state = co_await session.read_status();
  if (!state) co_return fail(Failure(state.error()));
  print_unit_status(session.addr(), std::nullopt, session.hmi(), session.omvela(), session.protocol(), *state);
  if (state->status && state->status->device_type != DeviceType::Tx && state->status->link == LinkState::Linked) {
    // From now on the unit reports its signal by itself.
    auto sent = co_await session.request(Command::set_auto_signal(true));
    if (!sent) co_return fail(Failure(sent.error()));
  }
  write_stdout(fmt::format("watching {} (Ctrl-C to stop)\n", endpoint_text(session.addr())));
  co_return Outcome<void>{};
}

// Ends the Ctrl-C task with the command.
struct StopOnExit {
  std::shared_ptr<CtrlC> interrupt;
  ~StopOnExit() { interrupt->cancel(); }
};

// Waits for Ctrl-C and marks it caught; ends early when the handler is cancelled.
asio::awaitable<void> keep_ctrl_c(std::shared_ptr<CtrlC> interrupt, async::StateWriter<bool> caught) {
  if (!co_await interrupt->wait()) caught.modify([](bool& c) { c = true; });
}

}  // namespace

Flow run_watch(CommandContext& ctx, const WatchArgs& args) {
  const unit::KeeperOptions options;
  auto ex = co_await asio::this_coro::executor;
  // One handler for the whole run, in a task of its own that keeps the Ctrl-C as a
  // state: a Ctrl-C while connecting ends the next wait instead of killing the process
  // mid-line, and one that comes together with an event is never lost to it.
  auto opened = CtrlC::open(ex);
  if (!opened) co_return fail(Failure(opened.error()));
  auto interrupt = std::make_shared<CtrlC>(std::move(*opened));
  auto [caught, seen] = async::make_state_cell<bool>(ex, false);
  asio::co_spawn(ex, keep_ctrl_c(interrupt, std::move(caught)), asio::detached);
  const StopOnExit stop_listening{interrupt};
  auto ctrl_c = seen.changes();

  unit::KeeperHooks hooks;
  hooks.connect = [&ctx, &args] { return connect_unit(ctx, args.target); };
  hooks.connect_failed = [&options](const Failure& failure) {
    write_stderr(fmt::format("{}; retrying in {}\n", failure.full(), unit::pause_text(options.retry)));
  };
  hooks.connected = announce;
  hooks.event = print_event;
  hooks.lost = [](const std::optional<std::string>& reason) {
    if (reason) write_stdout(fmt::format("{}  disconnected: {}; reconnecting\n", elapsed_stamp(), *reason));
  };
  hooks.stop = [&ctrl_c]() -> asio::awaitable<void> {
    co_await ctrl_c.async_wait(asio::as_tuple(asio::use_awaitable));
  };
  auto ended = co_await unit::keep_session(std::move(hooks), options);
  if (!ended) co_return fail(std::move(ended.error()));
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
