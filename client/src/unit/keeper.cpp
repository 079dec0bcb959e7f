#include "client/src/unit/keeper.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace omvela::unit {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

enum class Woke : std::uint8_t { Ready, Stopped, Aborted };

asio::awaitable<bool> aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Waits for the pause, or for the stop signal when there is one.
asio::awaitable<Woke> pause_for(const KeeperHooks& hooks, std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  if (!hooks.stop) {
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return ec || co_await aborted() ? Woke::Aborted : Woke::Ready;
  }
  auto first = co_await (hooks.stop() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (co_await aborted()) co_return Woke::Aborted;
  if (first.index() == 0) co_return Woke::Stopped;
  co_return std::get<0>(std::get<1>(first)) ? Woke::Aborted : Woke::Ready;
}

// The next thing a connection brings: an event, its end, or the stop signal.
using Next = std::variant<async::BroadcastReceiver<SessionEvent>::Item, Woke>;

asio::awaitable<Next> next_item(const KeeperHooks& hooks, EventReceiver& events) {
  if (!hooks.stop) {
    auto item = co_await events.recv();
    if (co_await aborted()) co_return Woke::Aborted;
    co_return item;
  }
  auto first = co_await (hooks.stop() || events.recv());
  if (co_await aborted()) co_return Woke::Aborted;
  if (first.index() == 0) co_return Woke::Stopped;
  co_return std::move(std::get<1>(first));
}

KeeperEnd end_of(Woke woke) { return woke == Woke::Stopped ? KeeperEnd::Stopped : KeeperEnd::Aborted; }

}  // namespace

std::string pause_text(std::chrono::milliseconds pause) {
  if (pause.count() % 1000 == 0) return fmt::format("{} s", pause.count() / 1000);
  return fmt::format("{} s", static_cast<double>(pause.count()) / 1000);
}

asio::awaitable<Outcome<KeeperEnd>> keep_session(KeeperHooks hooks, KeeperOptions options) {
  try {
    for (;;) {
      auto session = co_await hooks.connect();
      if (co_await aborted()) co_return KeeperEnd::Aborted;
      if (!session) {
        if (hooks.connect_failed) hooks.connect_failed(session.error());
        if (auto woke = co_await pause_for(hooks, options.retry); woke != Woke::Ready) co_return end_of(woke);
        continue;
      }
      // Subscribed before anything is sent, so the replies to what `connected` asks
      // are among the events.
      auto events = session->subscribe();
      if (hooks.connected) {
        auto ready = co_await hooks.connected(*session);
        if (co_await aborted()) co_return KeeperEnd::Aborted;
        if (!ready) co_return fail(std::move(ready.error()));
      }
      for (bool connected = true; connected;) {
        auto next = co_await next_item(hooks, events);
        if (const auto* woke = std::get_if<Woke>(&next)) co_return end_of(*woke);
        auto& item = std::get<0>(next);
        if (auto* event = std::get_if<SessionEvent>(&item)) {
          if (const auto* closed = std::get_if<SessionEvent::Closed>(&event->value)) {
            if (hooks.lost) hooks.lost(closed->reason);
            connected = false;
          } else if (hooks.event) {
            hooks.event(*session, *event);
          }
        } else if (std::holds_alternative<async::Ended>(item)) {
          // The session is gone without its closing event.
          if (hooks.lost) hooks.lost(std::nullopt);
          connected = false;
        }  // lost events are skipped: only what comes next is passed on
      }
      if (auto woke = co_await pause_for(hooks, options.reconnect); woke != Woke::Ready) co_return end_of(woke);
    }
  } catch (const boost::system::system_error& e) {
    // An abort that reached an operation which reports it by throwing.
    if (e.code() == asio::error::operation_aborted) co_return KeeperEnd::Aborted;
    throw;
  }
}

}  // namespace omvela::unit
