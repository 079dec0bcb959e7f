// The I/O task: one command on the wire at a time, every byte from the unit split
// into messages, and three clocks: the reply deadline, the unit's silence and the
// keep-alive poll.
#include "client/src/session/io_task.hpp"

#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/container/devector.hpp>

#include <array>

namespace omvela {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSession = "omvela_client::session";
constexpr std::string_view kWire = "omvela::wire";
// The deadline of a clock that is off.
constexpr auto kFar = std::chrono::seconds(31'536'000);
constexpr std::size_t kReadChunk = 1024;

// What the socket's and the timer's callbacks report to the loop. Both run on the
// task's strand, like the loop, and may run after the loop has ended; the bytes a read
// brings live here, so they outlive the loop too.
struct Signals {
  bool read_armed = false;
  bool read_done = false;
  boost::system::error_code read_error;
  std::size_t read_size = 0;
  std::array<std::uint8_t, kReadChunk> chunk{};
  bool timer_due = false;
};

class IoLoop {
 public:
  explicit IoLoop(IoTask& t)
      : t_(t), addr_(endpoint_text(t.addr)), timer_(t.socket.get_executor()), waker_(t.commands.waker()) {
    const auto start = Clock::now();
    last_received_ = start;
    last_written_ = start;
  }

  // Only the waits suspend the task; every step between them is a plain call, so a
  // request costs no coroutine frames of its own.
  asio::awaitable<void> run() {
    EndReason reason;
    for (;;) {
      // Step A: writes queued requests until one awaits its answer.
      while (!reason && !pending_ && !queue_.empty()) {
        PendingRequest request = std::move(queue_.front());
        queue_.pop_front();
        if (log::enabled(log::Level::Trace, kWire)) log::trace(kWire, "{} -> {}", addr_, to_hex(request.frame));
        // The whole frame leaves before anything else happens; it nearly always fits
        // the socket buffer at once, so the asynchronous path is the exception.
        auto [ec, done] = write_now(t_.socket, request.frame);
        if (!ec && done < request.frame.size()) {
          auto [wec, n] = co_await asio::async_write(
              t_.socket, asio::buffer(request.frame.data() + done, request.frame.size() - done),
              asio::as_tuple(asio::use_awaitable));
          ec = wec;
        }
        reason = written(std::move(request), ec);
      }
      if (reason) break;

      // Steps B and C: waits for the first event and handles what is due.
      prepare_wait();
      co_await t_.commands.async_wait(asio::as_tuple(asio::use_awaitable));
      t_.commands.take_wake();
      reason = handle_wake();
      if (reason) break;
    }
    finish(*reason);
  }

 private:
  using EndReason = std::optional<std::string>;

  // After a request's frame has been written, or failed to be.
  EndReason written(PendingRequest request, boost::system::error_code ec) {
    if (ec) {
      std::string reason = "write failed: " + ec.message();
      send_reply(request, fail(Error::disconnected(reason)));
      return reason;
    }
    const auto now = Clock::now();
    last_written_ = now;
    if (request.restarts) polls_stopped_ = true;
    if (request.expected.empty()) {
      send_reply(request, std::nullopt);
    } else {
      pending_ = std::move(request);
      reply_deadline_ = now + t_.options.reply_timeout;
    }
    return std::nullopt;
  }

  Clock::time_point silence_deadline() const {
    return t_.options.idle_limit ? last_received_ + *t_.options.idle_limit : Clock::now() + kFar;
  }
  Clock::time_point poll_deadline() const {
    return t_.options.poll_interval && !polls_stopped_ ? last_written_ + *t_.options.poll_interval
                                                       : Clock::now() + kFar;
  }

  // Before the wait. The task does one wait only, on its queue; the socket and the
  // timer wake that wait through callbacks, so a request costs no cancelled operations.
  void prepare_wait() {
    arm_read();
    auto deadline = std::min(silence_deadline(), poll_deadline());
    if (pending_) deadline = std::min(deadline, reply_deadline_);
    arm_timer(deadline);
  }

  // After the wait: whatever woke it, and whatever clock is due.
  EndReason handle_wake() {
    if (signals_->read_done) {
      signals_->read_done = false;
      if (auto r = take_read()) return r;
    }
    while (auto request = t_.commands.try_pop()) queue_.push_back(std::move(*request));
    if (t_.commands.closed()) return "session closed";

    if (signals_->timer_due) {
      signals_->timer_due = false;
      timer_armed_ = false;
    }
    const auto now = Clock::now();
    if (pending_ && now >= reply_deadline_) expire_pending();
    if (t_.options.idle_limit && now >= silence_deadline()) return "nothing received from the unit for too long";
    if (t_.options.poll_interval && !polls_stopped_ && now >= poll_deadline()) {
      if ((pending_ && !pending_->overdue) || !queue_.empty()) {
        last_written_ = now;  // the line is busy anyway: put the poll off
      } else {
        // A request that only waits for its late answer has told its caller already:
        // the poll goes out once that wait is over.
        PendingRequest poll;
        poll.expected = expected_ids(CommandKind::GetBattery);
        poll.frame = encode(Command(CommandKind::GetBattery));
        queue_.push_back(std::move(poll));
      }
    }
    return std::nullopt;
  }

  // One read is always under way. The reactor performs it as soon as bytes arrive,
  // and a read that found the socket drained lets the next one wait without asking
  // the kernel again, so a reply costs one wait and one read.
  void arm_read() {
    if (signals_->read_armed) return;
    signals_->read_armed = true;
    t_.socket.async_read_some(asio::buffer(signals_->chunk),
                              [signals = signals_, waker = waker_](boost::system::error_code ec, std::size_t n) {
                                signals->read_armed = false;
                                if (ec == asio::error::operation_aborted) return;
                                signals->read_done = true;
                                signals->read_error = ec;
                                signals->read_size = n;
                                waker.wake();
                              });
  }

  // The timer runs to the earliest deadline it has been given; a later deadline waits
  // for it to fire and is set then, so most requests leave the timer alone.
  void arm_timer(Clock::time_point deadline) {
    if (timer_armed_ && deadline >= timer_.expiry()) return;
    timer_armed_ = true;
    timer_.expires_at(deadline);
    timer_.async_wait([signals = signals_, waker = waker_](boost::system::error_code ec) {
      if (ec) return;
      signals->timer_due = true;
      waker.wake();
    });
  }

  EndReason take_read() {
    const auto ec = signals_->read_error;
    const std::size_t n = signals_->read_size;
    if (ec == asio::error::eof) return "closed by the unit";
    if (ec) return "read failed: " + ec.message();
    if (n == 0) return "closed by the unit";
    last_received_ = Clock::now();
    const std::span<const std::uint8_t> got(signals_->chunk.data(), n);
    if (log::enabled(log::Level::Trace, kWire)) log::trace(kWire, "{} <- {}", addr_, to_hex(got));
    rx_.append(got);
    for (;;) {
      auto split = split_frame(rx_, t_.protocol);
      if (std::holds_alternative<NeedMore>(split)) break;
      if (auto* frame = std::get_if<Frame>(&split)) {
        handle_frame(frame->bytes(), t_.protocol, addr_, pending_, t_.state, t_.events, undecodable_warnings_);
        continue;
      }
      auto& bytes = std::get<Unrecognised>(split).bytes;
      if (log::enabled(log::Level::Warn, kSession)) {
        // A unit that streams such bytes would otherwise put every read in the log.
        if (auto v = unrecognised_warnings_.admit(Clock::now()); v.write) {
          log::warn(kSession, "{}: dropped unrecognised bytes {}{}", addr_, to_hex_cut(bytes), left_out_note(v.left_out));
        }
      }
      t_.events.send(SessionEvent{SessionEvent::Unrecognised{std::move(bytes)}});
    }
    return std::nullopt;
  }

  void expire_pending() {
    PendingRequest& request = *pending_;
    if (request.overdue) {
      // No late answer either: the next request may go.
      pending_.reset();
      return;
    }
    if (request.restarts) {
      // A unit that restarts may go without answering; that is the command working.
      send_reply(request, std::nullopt);
    } else {
      send_reply(request,
                 fail(Error::timeout(fmt::format("waiting for reply to {} from {}", to_hex(request.frame), addr_))));
    }
    request.overdue = true;
    reply_deadline_ = Clock::now() + t_.options.reply_timeout;
  }

  void finish(const std::string& reason) {
    if (auto n = unrecognised_warnings_.left_out()) {
      log::warn(kSession, "{}: {} more runs of unrecognised bytes were dropped without a warning", addr_, n);
    }
    if (auto n = undecodable_warnings_.left_out()) {
      log::warn(kSession, "{}: {} more messages that could not be decoded were dropped without a warning", addr_, n);
    }
    log::debug(kSession, "{}: connection ended: {}", addr_, reason);
    if (pending_) {
      // Written and awaiting its answer: a restart command got through.
      if (pending_->restarts) {
        send_reply(*pending_, std::nullopt);
      } else {
        send_reply(*pending_, fail(Error::disconnected(reason)));
      }
      pending_.reset();
    }
    // Never written, restart or not: the unit never received these.
    for (auto& request : queue_) send_reply(request, fail(Error::disconnected(reason)));
    queue_.clear();
    for (auto& request : t_.commands.close()) send_reply(request, fail(Error::disconnected(reason)));
    t_.events.send(SessionEvent{SessionEvent::Closed{reason}});
    // Shut down before closing: the unit learns at once that the connection is over,
    // whoever else may still hold the descriptor.
    end_connection(t_.socket);
    timer_.cancel();
  }

  IoTask& t_;
  const std::string addr_;
  asio::steady_timer timer_;
  bool timer_armed_ = false;
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  async::QueueWaker<PendingRequest> waker_;
  RxBuffer rx_;
  boost::container::devector<PendingRequest> queue_;
  std::optional<PendingRequest> pending_;
  Clock::time_point reply_deadline_{};
  Clock::time_point last_received_;
  Clock::time_point last_written_;
  bool polls_stopped_ = false;
  RepeatLimit unrecognised_warnings_;
  RepeatLimit undecodable_warnings_;
};

}  // namespace

std::pair<boost::system::error_code, std::size_t> write_now(asio::ip::tcp::socket& socket,
                                                            std::span<const std::uint8_t> bytes) {
  boost::system::error_code ec;
  const std::size_t done = socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return {{}, 0};
  return {ec, done};
}

asio::awaitable<void> run_io(IoTask task) {
  IoLoop loop(task);
  co_await loop.run();
}

}  // namespace omvela
