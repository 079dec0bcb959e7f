#include "client/src/sim/server.hpp"

#include "client/src/discovery/discovery.hpp"
#include "client/src/lib/async/strand.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/wire/ids.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace omvela::sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "omvela_client::sim";
constexpr std::size_t kFrameSize = 5;

asio::awaitable<bool> cancelled() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// The next point of the connection's tick grid after `now`: ticks that fell due
// while automatic signals were off are skipped, not delivered in a burst.
Clock::time_point next_grid_tick(Clock::time_point start, Clock::time_point now, Clock::duration interval) {
  if (interval <= Clock::duration::zero()) return now;
  auto passed = (now - start) / interval;
  return start + (passed + 1) * interval;
}

}  // namespace

asio::awaitable<void> serve_unit_connection(tcp::socket socket, std::size_t n, SharedUnits list, SimEvents events,
                                            SimOptions options) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto rx = events.subscribe();
  Protocol protocol;
  {
    std::lock_guard lock(list->mutex);
    protocol = list->units.at(n).protocol;
  }
  auto executor = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  const Clock::duration interval = options.signal_interval;
  auto next_tick = start;  // the first tick falls due at once
  bool auto_signal = false;
  asio::steady_timer tick(executor);
  std::vector<std::uint8_t> pending;
  std::array<std::uint8_t, 256> buffer{};
  std::vector<std::uint8_t> out;

  for (;;) {
    // Each wait only reports readiness, so the ones that lose the race lose nothing.
    // The tick joins the race only while it can fall due: a unit asked over and over
    // with automatic signals off then races two waits per frame instead of three.
    std::size_t woke = 0;
    if (auto_signal) {
      tick.expires_at(next_tick);
      woke = (co_await (socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                        rx.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                        tick.async_wait(asio::as_tuple(asio::use_awaitable))))
                 .index();
    } else {
      woke = (co_await (socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                        rx.async_wait(asio::as_tuple(asio::use_awaitable))))
                 .index();
    }

    if (woke == 0) {
      auto [ec, got] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec || got == 0) co_return;
      pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      std::size_t used = 0;
      for (; pending.size() - used >= kFrameSize; used += kFrameSize) {
        CommandFrame frame;
        std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(used), kFrameSize, frame.begin());
        // The hex text is made only when someone reads it: this runs for every frame.
        if (log::enabled(log::Level::Debug, kTarget)) log::debug(kTarget, "sim unit {} <- {}", n, to_hex(frame));
        out.clear();
        if (frame[0] == kVersionRequest) {
          std::lock_guard lock(list->mutex);
          const auto& u = list->units[n];
          out = {kVersionReply, u.hmi.major, u.hmi.minor, u.radio.major, u.radio.minor};
        } else {
          bool was_on = auto_signal;
          auto handled = handle_command(*list, n, frame, events, auto_signal);
          if (auto_signal && !was_on) next_tick = next_grid_tick(start, Clock::now(), interval);
          for (const auto& answer : handled.answers) {
            auto bytes = encode(answer, protocol);
            out.insert(out.end(), bytes.begin(), bytes.end());
          }
          if (handled.start_linking) spawn_link_pass(executor, list, events, options.link_delay);
          if (handled.restart) {
            if (!co_await write_all(socket, out)) co_return;
            log::info(kTarget, "sim unit {}: restarting", n);
            asio::steady_timer pause(executor, options.restart_delay);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
          }
        }
        if (!out.empty() && !co_await write_all(socket, out)) co_return;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    } else if (woke == 1) {
      for (bool more = true; more;) {
        auto item = rx.try_recv();
        if (auto* event = std::get_if<SimEvent>(&item)) {
          if (event->index == n && !co_await write_all(socket, encode(event->message, protocol))) co_return;
        } else if (std::holds_alternative<async::Ended>(item)) {
          co_return;
        } else {
          more = std::holds_alternative<async::Lagged>(item);
        }
      }
    } else if (auto_signal) {
      msg::Signal signal;
      {
        std::lock_guard lock(list->mutex);
        signal = simulated_signal(list->units[n]);
      }
      if (!co_await write_all(socket, encode(signal, protocol))) co_return;
      next_tick += interval;
      if (auto now = Clock::now(); next_tick <= now) next_tick = next_grid_tick(start, now, interval);
    }
  }
}

asio::awaitable<void> accept_unit_connections(tcp::acceptor listener, std::size_t n, SharedUnits list,
                                              SimEvents events, SimOptions options) {
  for (;;) {
    auto strand = async::fresh_strand(listener.get_executor());
    auto [ec, socket] = co_await listener.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (co_await cancelled()) co_return;
    if (ec) {
      // Out of descriptors, say: give the system a moment instead of spinning.
      asio::steady_timer pause(co_await asio::this_coro::executor, options.accept_backoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    log::debug(kTarget, "sim unit {}: connection from {}", n, peer_error ? "unknown peer" : endpoint_text(peer));
    asio::co_spawn(strand, serve_unit_connection(std::move(socket), n, list, events, options), asio::detached);
  }
}

asio::awaitable<void> answer_discovery(udp::socket socket, Mac module_address, std::chrono::milliseconds error_backoff) {
  std::array<std::uint8_t, 64> buffer{};
  std::array<std::uint8_t, 30> answer{};
  std::copy(kDiscoveryAnswer.begin(), kDiscoveryAnswer.end(), answer.begin());
  std::copy(module_address.begin(), module_address.end(), answer.begin() + 24);
  for (;;) {
    udp::endpoint from;
    auto [ec, got] = co_await socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
    if (co_await cancelled()) co_return;
    if (ec) {
      asio::steady_timer pause(co_await asio::this_coro::executor, error_backoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (got >= kDiscoveryQuery.size() && std::equal(kDiscoveryQuery.begin(), kDiscoveryQuery.end(), buffer.begin())) {
      co_await socket.async_send_to(asio::buffer(answer), from, asio::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace omvela::sim
