#include "client/src/sim/server.hpp"

#include "client/src/discovery/discovery.hpp"
#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/file_limit.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/sim/strand_wake.hpp"
#include "client/src/wire/ids.hpp"

#include <boost/asio.hpp>

#include <algorithm>

namespace omvela::sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "omvela_client::sim";
constexpr std::size_t kFrameSize = 5;

asio::awaitable<bool> cancelled() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

// The next point of the connection's tick grid after `now`: ticks that fell due
// while automatic signals were off are skipped, not delivered in a burst.
Clock::time_point next_grid_tick(Clock::time_point start, Clock::time_point now, Clock::duration interval) {
  if (interval <= Clock::duration::zero()) return now;
  auto passed = (now - start) / interval;
  return start + (passed + 1) * interval;
}

// What the socket's, the tick timer's and the broadcast's callbacks report to the
// connection's loop. They run on the connection's executor, like the loop, and may run
// after the loop has ended.
struct Signals {
  bool readable = false;
  bool read_armed = false;
  bool tick_due = false;
  bool news = false;  // the broadcast has something for this connection
  bool news_armed = false;
  asio::cancellation_signal stop_news;  // withdraws the broadcast wait when the loop ends
  StrandWake wake;
};

// One control connection. The loop waits on one thing only, its wake; the socket,
// the tick and the broadcast wake it through callbacks, so a command costs one
// readiness wait and no cancelled operations. Bytes are read and answers written
// without waiting whenever the socket allows it.
class UnitConnection {
 public:
  UnitConnection(tcp::socket socket, std::size_t n, SharedUnits list, SimEvents events, SimOptions options,
                 SharedPower power)
      : socket_(std::move(socket)),
        n_(n),
        list_(std::move(list)),
        events_(std::move(events)),
        options_(std::move(options)),
        power_(std::move(power)),
        rx_(events_.subscribe()),
        executor_(socket_.get_executor()),
        tick_(executor_),
        start_(Clock::now()),
        next_tick_(start_) {  // the first tick falls due at once
    std::lock_guard lock(list_->mutex);
    protocol_ = list_->units.at(n_).protocol;
  }

  asio::awaitable<void> run() {
    boost::system::error_code ignored;
    const int fd = socket_.native_handle();
    if (!power_->opening(n_, fd)) {
      log::debug(kTarget, "sim unit {}: switched off, the connection is closed", n_);
      socket_.close(ignored);
      co_return;
    }
    // However the loop ends (an error, or the simulator stopping under it), the switch
    // lets go of the descriptor before the socket closes it, so a number the system
    // hands out again is never shut down by this unit's switch.
    struct LetGo {
      PowerSwitches& power;
      std::size_t n;
      int fd;
      ~LetGo() { power.closing(n, fd); }
    };
    {
      LetGo let_go{*power_, n_, fd};
      socket_.set_option(tcp::no_delay(true), ignored);
      socket_.non_blocking(true, ignored);
      for (;;) {
        arm_read();
        arm_news();
        if (auto_signal_) arm_tick();
        if (!signals_->readable && !signals_->news && !signals_->tick_due) {
          co_await signals_->wake.async_wait(asio::use_awaitable);
        }
        if (signals_->readable) {
          signals_->readable = false;
          if (!co_await serve_frames()) break;
        }
        if (signals_->news) {
          signals_->news = false;
          if (!co_await forward_news()) break;
        }
        if (signals_->tick_due) {
          signals_->tick_due = false;
          tick_armed_ = false;
          if (auto_signal_ && Clock::now() >= next_tick_ && !co_await send_signal()) break;
        }
      }
      if (signals_->news_armed) signals_->stop_news.emit(asio::cancellation_type::all);
    }
    socket_.close(ignored);
    tick_.cancel();
  }

 private:
  void arm_read() {
    if (signals_->read_armed) return;
    signals_->read_armed = true;
    socket_.async_wait(tcp::socket::wait_read, [signals = signals_](boost::system::error_code ec) {
      signals->read_armed = false;
      if (ec == asio::error::operation_aborted) return;
      signals->readable = true;  // an error shows in the read
      signals->wake.wake();
    });
  }

  void arm_news() {
    if (signals_->news_armed) return;
    signals_->news_armed = true;
    rx_.async_wait(asio::bind_cancellation_slot(
        signals_->stop_news.slot(), asio::bind_executor(executor_, [signals = signals_](boost::system::error_code ec) {
          signals->news_armed = false;
          if (ec) return;
          signals->news = true;
          signals->wake.wake();
        })));
  }

  // The timer stays set across commands; it is set again only once it has fired or
  // automatic signals came back on at another point of the grid.
  void arm_tick() {
    if (tick_armed_ && tick_.expiry() == next_tick_) return;
    tick_armed_ = true;
    tick_.expires_at(next_tick_);
    tick_.async_wait([signals = signals_](boost::system::error_code ec) {
      if (ec) return;
      signals->tick_due = true;
      signals->wake.wake();
    });
  }

  // Writes what the socket takes at once; the rest, nearly never any, asynchronously.
  asio::awaitable<bool> write_all(std::span<const std::uint8_t> bytes) {
    boost::system::error_code ec;
    std::size_t done = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      done = 0;
    }
    if (!ec && done < bytes.size()) {
      auto [wec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data() + done, bytes.size() - done),
                                                 asio::as_tuple(asio::use_awaitable));
      ec = wec;
    }
    co_return !ec;
  }

  // Reads what has arrived and answers every whole frame in it. False when the
  // connection ends: the peer closed it, a write failed or the unit restarted.
  asio::awaitable<bool> serve_frames() {
    boost::system::error_code ec;
    std::size_t got = socket_.read_some(asio::buffer(buffer_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) co_return true;
    if (ec || got == 0) co_return false;
    pending_.insert(pending_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(got));
    std::size_t used = 0;
    for (; pending_.size() - used >= kFrameSize; used += kFrameSize) {
      CommandFrame frame;
      std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(used), kFrameSize, frame.begin());
      // The hex text is made only when someone reads it: this runs for every frame.
      if (log::enabled(log::Level::Debug, kTarget)) log::debug(kTarget, "sim unit {} <- {}", n_, to_hex(frame));
      out_.clear();
      if (frame[0] == kVersionRequest) {
        std::lock_guard lock(list_->mutex);
        const auto& u = list_->units[n_];
        out_ = {kVersionReply, u.hmi.major, u.hmi.minor, u.radio.major, u.radio.minor};
      } else {
        bool was_on = auto_signal_;
        auto handled = handle_command(*list_, n_, frame, events_, auto_signal_);
        if (auto_signal_ && !was_on) next_tick_ = next_grid_tick(start_, Clock::now(), options_.signal_interval);
        for (const auto& answer : handled.answers) {
          auto bytes = encode(answer, protocol_);
          out_.insert(out_.end(), bytes.begin(), bytes.end());
        }
        if (handled.start_linking) spawn_link_pass(executor_, list_, events_, options_.link_delay);
        if (handled.restart) {
          if (!co_await write_all(out_)) co_return false;
          log::info(kTarget, "sim unit {}: restarting", n_);
          asio::steady_timer pause(executor_, options_.restart_delay);
          co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
          co_return false;
        }
      }
      if (!out_.empty() && !co_await write_all(out_)) co_return false;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    co_return true;
  }

  // Passes on what this unit says on its own. False once the broadcast has ended or a write failed.
  asio::awaitable<bool> forward_news() {
    for (bool more = true; more;) {
      auto item = rx_.try_recv();
      if (auto* event = std::get_if<SimEvent>(&item)) {
        if (event->index == n_ && !co_await write_all(encode(event->message, protocol_))) co_return false;
      } else if (std::holds_alternative<async::Ended>(item)) {
        co_return false;
      } else {
        more = std::holds_alternative<async::Lagged>(item);
      }
    }
    co_return true;
  }

  asio::awaitable<bool> send_signal() {
    msg::Signal signal;
    {
      std::lock_guard lock(list_->mutex);
      signal = simulated_signal(list_->units[n_]);
    }
    if (!co_await write_all(encode(signal, protocol_))) co_return false;
    const Clock::duration interval = options_.signal_interval;
    next_tick_ += interval;
    if (auto now = Clock::now(); next_tick_ <= now) next_tick_ = next_grid_tick(start_, now, interval);
    co_return true;
  }

  tcp::socket socket_;
  const std::size_t n_;
  SharedUnits list_;
  SimEvents events_;
  const SimOptions options_;
  SharedPower power_;
  async::BroadcastReceiver<SimEvent> rx_;
  asio::any_io_executor executor_;
  Protocol protocol_{};
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  asio::steady_timer tick_;
  bool tick_armed_ = false;
  bool auto_signal_ = false;
  const Clock::time_point start_;
  Clock::time_point next_tick_;
  std::vector<std::uint8_t> pending_;
  std::array<std::uint8_t, 256> buffer_{};
  std::vector<std::uint8_t> out_;
};

}  // namespace

asio::awaitable<void> serve_unit_connection(tcp::socket socket, std::size_t n, SharedUnits list, SimEvents events,
                                            SimOptions options, SharedPower power) {
  UnitConnection connection(std::move(socket), n, std::move(list), std::move(events), std::move(options),
                            std::move(power));
  co_await connection.run();
}

asio::awaitable<void> accept_unit_connections(tcp::acceptor listener, std::size_t n, SharedUnits list,
                                              SimEvents events, SimOptions options, SharedPower power) {
  for (;;) {
    auto strand = async::next_loop(listener.get_executor());
    auto [ec, socket] = co_await accept_connection(listener, strand);
    if (co_await cancelled()) co_return;
    if (ec) {
      // Out of descriptors, say: give the system a moment instead of spinning.
      if (file_limit::exhausted(Error::io(ec))) {
        file_limit::warn_shortage(kTarget, fmt::format("sim unit {}: cannot take a connection", n));
      }
      asio::steady_timer pause(co_await asio::this_coro::executor, options.accept_backoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    log::debug(kTarget, "sim unit {}: connection from {}", n, peer_error ? "unknown peer" : endpoint_text(peer));
    asio::co_spawn(strand, serve_unit_connection(std::move(socket), n, list, events, options, power), asio::detached);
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
