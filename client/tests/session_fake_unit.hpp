#pragma once
// The scripted unit and the runtime helpers of the session tests: a unit on
// 127.0.0.1 that answers, splits, stalls, goes silent or closes on cue.
#include "client/tests/co_assert.hpp"
#include "client/src/lib/async/oneshot.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/session/session.hpp"
#include "client/src/wire/codec.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

namespace omvela::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::awaitable;
using Bytes = std::vector<std::uint8_t>;

// How long a scripted unit waits for what it expects before it gives up. A wait that
// is met ends at once, so the limit costs nothing; it is long because a loaded machine
// may run the client late, and a give-up must mean the client never sent it.
constexpr std::chrono::milliseconds kPeerPatience = 10s;

// One accepted connection, seen from the unit's side. Blocking calls with limits, so
// a script that waits for something that never comes fails instead of hanging.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { close(); }

  // Exactly n bytes, or fewer when the client closed or `limit` passed.
  Bytes read(std::size_t n, std::chrono::milliseconds limit = kPeerPatience) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buf[64];
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // The next command frame, or nothing within `limit`.
  std::optional<CommandFrame> frame(std::chrono::milliseconds limit = kPeerPatience) {
    auto b = read(5, limit);
    if (b.size() != 5) return std::nullopt;
    CommandFrame f;
    std::copy(b.begin(), b.end(), f.begin());
    return f;
  }
  void send(const Bytes& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads the version request and answers it.
  void handshake(const Bytes& reply = {0x7A, 0x04, 0x00, 0x01, 0x05}) {
    auto req = read(5);
    EXPECT_EQ(req, (Bytes{0x79, 0, 0, 0, 0}));
    send(reply);
  }
  // True when the client closes the connection within `limit`; what it still sends
  // is read and dropped.
  bool closed_by_client(std::chrono::milliseconds limit = kPeerPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      std::uint8_t b[64];
      auto got = ::recv(fd_, b, sizeof b, 0);
      if (got <= 0) return got == 0;
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A moment one side of a test marks and the other waits for: the scripted unit goes on
// when the test has got as far as it needs, however late a loaded machine gets there.
class Cue {
 public:
  void give() {
    {
      std::lock_guard lock(mutex_);
      given_ = true;
    }
    given_changed_.notify_all();
  }
  // True once given; false when `limit` passed first.
  bool wait(std::chrono::milliseconds limit = kPeerPatience) {
    std::unique_lock lock(mutex_);
    return given_changed_.wait_for(lock, limit, [&] { return given_; });
  }
  bool given() const {
    std::lock_guard lock(mutex_);
    return given_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable given_changed_;
  bool given_ = false;
};

// A listening socket on 127.0.0.1 at a port the system picks: {socket, port}.
inline std::pair<int, std::uint16_t> loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return {fd, ntohs(a.sin_port)};
}

// A unit on 127.0.0.1 at a port the system picks. It accepts one connection and runs
// the script on it in a thread of its own.
class FakeUnit {
 public:
  using Script = std::function<void(Peer&)>;
  explicit FakeUnit(Script script) {
    std::tie(listen_, port_) = loopback_listener();
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(2 * kPeerPatience).count())) <= 0) return;
      Peer peer(::accept(listen_, nullptr, nullptr));
      script(peer);
    });
  }
  ~FakeUnit() {
    thread_.join();
    ::close(listen_);
  }
  asio::ip::tcp::endpoint addr() const { return {asio::ip::make_address_v4("127.0.0.1"), port_}; }
  std::string text() const { return endpoint_text(addr()); }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The session's clocks for a test: no keep-alive polls and no silence limit, so the
// unit sees only what the test makes the session send. Replies are waited for with room
// to spare: a loaded machine (or a sanitizer) may run the scripted unit, or the
// simulator, late, and the version request at the start waits as long.
inline SessionOptions patient(std::optional<Protocol> dialect = std::nullopt) {
  SessionOptions o;
  o.connect_timeout = 5s;
  o.reply_timeout = 3s;
  o.poll_interval = std::nullopt;
  o.idle_limit = std::nullopt;
  o.dialect = dialect;
  return o;
}

// A wait of the session's (for a reply, or through the unit's silence) in a test whose
// point is that it runs out: short, so the test stays quick, yet many times what a
// loaded machine takes to run the scripted unit, since what the unit does answer (its
// version, at the start) must come within it all the same.
constexpr std::chrono::milliseconds kShortWait = 1s;

// Runs `body` on a strand of a runtime of four threads, as the program runs a command,
// and waits for every task it started to end: a task left behind makes the test hang,
// not pass.
template <class F>
void run(F body) {
  asio::io_context io;
  std::exception_ptr failed;
  asio::co_spawn(asio::make_strand(io), body(), [&](std::exception_ptr e) { failed = e; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}

inline awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Starts a request as a task of its own at once; its result is awaited later.
inline awaitable<async::OneShotReceiver<Reply>> start(awaitable<Reply> task) {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = async::make_oneshot<Reply>(ex);
  asio::co_spawn(ex, std::move(task), [tx = std::make_shared<async::OneShotSender<Reply>>(std::move(tx))](
                                          std::exception_ptr, Reply r) { tx->send(std::move(r)); });
  co_return std::move(rx);
}
// Lets the tasks started so far on the test's strand take their first steps (a strand
// runs them in the order they were started), so each has queued its request.
inline awaitable<void> let_started_tasks_run() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}
inline awaitable<Reply> result_of(async::OneShotReceiver<Reply>& started) {
  auto r = co_await started.recv();
  co_return r ? std::move(*r) : fail(Error::other("the request task ended without a result"));
}

// Takes events until Closed (or the end) and returns them all.
inline awaitable<std::vector<SessionEvent>> events_until_closed(EventReceiver& rx) {
  std::vector<SessionEvent> out;
  for (;;) {
    auto item = co_await rx.recv();
    auto* ev = std::get_if<SessionEvent>(&item);
    if (!ev) co_return out;
    out.push_back(*ev);
    if (std::holds_alternative<SessionEvent::Closed>(ev->value)) co_return out;
  }
}

inline Bytes status_bytes(const Status& s, Protocol p) { return encode_status(s, p); }
inline Bytes message_bytes(const UnitMessage& m, Protocol p) { return encode(m, p); }

}  // namespace omvela::testing
