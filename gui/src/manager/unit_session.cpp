#include "gui/src/manager/unit_session.hpp"

#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/file_limit.hpp"
#include "gui/src/manager/manager.hpp"
#include "gui/src/manager/module_login.hpp"
#include "client/src/unit/name.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace omvela::app {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "omvela::manager";
constexpr auto kWait = asio::as_tuple(asio::use_awaitable);

// A request the task only sends to refresh the cached state: its answer reaches the
// page through the cache like any other message, and its outcome is of no interest.
asio::awaitable<void> send_and_forget(Session session, Command command) { (void)co_await session.request(command); }

void fire(const asio::any_io_executor& ex, const Session& session, Command command) {
  asio::co_spawn(async::next_loop(ex), send_and_forget(session, command), asio::detached);
}

// (In an optional only because a spawned task's result must be default-constructible.)
asio::awaitable<std::optional<Result<Session>>> connect(asio::ip::tcp::endpoint addr, SessionOptions options) {
  co_return co_await Session::connect(addr, options);
}

// What the task keeps about the signal of a linked receiver or repeater.
struct SignalWatch {
  Clock::time_point last_signal = Clock::now();
  bool wanted = false;
  bool asked = false;

  // After each turn: a receiver that has just become linked is asked, once per
  // linked period, to report its signal by itself.
  void follow(const asio::any_io_executor& ex, const Session& session) {
    auto snap = session.snapshot();
    if (!snap.status) {
      wanted = asked = false;
      return;
    }
    wanted = snap.status->device_type != DeviceType::Tx && snap.status->link == LinkState::Linked;
    if (!wanted) {
      asked = false;
    } else if (!asked) {
      asked = true;
      fire(ex, session, Command::set_auto_signal(true));
    }
  }
};

// The "unit" events of one unit's changes, at most one per gap: a change that comes
// sooner is held and goes out when the gap has passed, with whatever came meanwhile.
class EventPace {
 public:
  explicit EventPace(Clock::duration gap) : gap_(gap) {}

  // The cached state changed: true when its event may go out now.
  bool changed(Clock::time_point now) {
    if (now - last_ >= gap_) return sent(now);
    held_ = true;
    return false;
  }
  // True when a held change is due.
  bool due(Clock::time_point now) { return held_ && now - last_ >= gap_ && sent(now); }
  bool holding() const { return held_; }
  // When the held change is due, or `otherwise`.
  Clock::time_point wake(Clock::time_point otherwise) const {
    return held_ ? std::min(otherwise, last_ + gap_) : otherwise;
  }

 private:
  bool sent(Clock::time_point now) {
    last_ = now;
    held_ = false;
    return true;
  }
  Clock::duration gap_;
  Clock::time_point last_{};
  bool held_ = false;
};

// What one turn of the task found: the end of the session, with its reason, or nothing.
using EndReason = std::optional<std::string>;

// Takes every waiting session event. Events first in a turn: when the connection ends,
// the session's own reason ("nothing received from the unit for too long") says more
// than the closed notification.
EndReason take_events(const asio::any_io_executor& ex, const Session& session, EventReceiver& events,
                      SignalWatch& signal) {
  for (;;) {
    auto got = events.try_recv();
    if (std::holds_alternative<async::Empty>(got)) return std::nullopt;
    if (std::holds_alternative<async::Ended>(got)) return "connection closed";
    auto* event = std::get_if<SessionEvent>(&got);
    if (!event) continue;  // fell behind: what was missed is skipped
    if (auto* closed = std::get_if<SessionEvent::Closed>(&event->value)) return closed->reason;
    auto* m = std::get_if<SessionEvent::Message>(&event->value);
    if (!m) continue;
    if (auto* link = std::get_if<msg::LinkStatus>(&m->message); link && link->state == LinkState::Linked) {
      fire(ex, session, Command(CommandKind::GetLinkMac));
    } else if (std::holds_alternative<msg::Signal>(m->message)) {
      signal.last_signal = Clock::now();
    }
  }
}

// Follows one live session until it ends; returns the end reason.
asio::awaitable<std::string> follow_session(std::shared_ptr<Host> host, std::shared_ptr<UnitEntry> entry,
                                            Session session, UnitSessionOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto events = session.subscribe();
  auto changes = session.changes();
  auto first = co_await session.read_status();
  if (!first) co_return to_string(first.error());
  if (!entry->demo && !entry->state().name) {
    asio::co_spawn(async::next_loop(ex), read_unit_name(host, entry, options), asio::detached);
  }
  Manager::emit_unit(*host, *entry);

  EventPace pace(options.event_gap);
  (void)pace.changed(Clock::now());
  SignalWatch signal;
  signal.follow(ex, session);
  asio::steady_timer tick(ex);
  auto next_tick = Clock::now();
  EndReason end;
  for (;;) {
    tick.expires_at(pace.wake(next_tick));
    (void)co_await (changes.async_wait(kWait) || events.async_wait(kWait) || tick.async_wait(kWait));
    end = take_events(ex, session, events, signal);
    if (end) break;
    const auto now = Clock::now();
    if (changes.take()) {
      if (pace.changed(now)) Manager::emit_unit(*host, *entry);
    } else if (changes.ended()) {
      end = "connection closed";
      break;
    }
    if (pace.due(now)) Manager::emit_unit(*host, *entry);
    if (now >= next_tick) {
      if (signal.wanted && now - signal.last_signal > options.signal_silence) {
        fire(ex, session, Command(CommandKind::GetSignal));
      }
      next_tick = now + options.tick;
    }
    signal.follow(ex, session);
  }
  // A change still held goes out while the session's facts can still be read.
  if (pace.holding()) Manager::emit_unit(*host, *entry);
  co_return std::move(*end);
}

}  // namespace

asio::awaitable<void> run_unit_session(std::shared_ptr<Host> host, std::shared_ptr<UnitEntry> entry,
                                       UnitSessionOptions options) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  while (!entry->removed()) {
    entry->set_connecting();
    Manager::emit_unit(*host, *entry);
    // Called from a strand, Session::connect shakes hands on an executor of its own
    // through a nested spawn, and Asio 1.81 forwards a cancellation into such a spawn
    // through a pointer that can outlive it. So the connect itself is not cancelled: an
    // abort takes effect at the task's next wait, at most one connect limit later, and
    // emits nothing meanwhile.
    auto connected = co_await asio::co_spawn(
        ex, connect(entry->addr, options.session),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    auto& session = *connected;
    if (!session) {
      if (file_limit::exhausted(session.error())) file_limit::warn_shortage(kTarget, "cannot reach " + entry->address);
      entry->set_failed(session.error());
    } else {
      entry->put_session(*session);
      entry->set_online();
      auto reason = co_await follow_session(host, entry, std::move(*session), options);
      entry->put_session(std::nullopt);
      entry->set_error(std::move(reason));
    }
    Manager::emit_unit(*host, *entry);
    pause.expires_after(options.reconnect);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> read_unit_name(std::shared_ptr<Host> host, std::shared_ptr<UnitEntry> entry,
                                     UnitSessionOptions options) {
  auto [login, ip] = module_login_for(*entry, options);
  auto name = co_await unit::read_unit_name(login, ip, unit::NameReadOptions{options.name_read});
  if (!name) {
    // The next connection's first status tries again.
    log::debug(kTarget, "{}: no name from the Wi-Fi module: {}", entry->address, to_string(name.error()));
    co_return;
  }
  entry->set_name(std::move(*name));
  Manager::emit_unit(*host, *entry);
}

}  // namespace omvela::app
