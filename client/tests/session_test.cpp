// End-to-end tests of the unit control session over loopback against a scripted
// unit that can answer, split, stall, go silent or close on cue.
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "session/session.hpp"
#include "wire/codec.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace omvela {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::awaitable;
using Bytes = std::vector<std::uint8_t>;

// One accepted connection, seen from the unit's side. Blocking calls with limits, so
// a script that waits for something that never comes fails instead of hanging.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { close(); }

  // Exactly n bytes, or fewer when the client closed or `limit` passed.
  Bytes read(std::size_t n, std::chrono::milliseconds limit = 3000ms) {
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
  std::optional<CommandFrame> frame(std::chrono::milliseconds limit = 3000ms) {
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
  // True when the client closes the connection within `limit`.
  bool closed_by_client(std::chrono::milliseconds limit = 3000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    std::uint8_t b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A unit on 127.0.0.1 at a port the system picks. It accepts one connection and runs
// the script on it in a thread of its own.
class FakeUnit {
 public:
  using Script = std::function<void(Peer&)>;
  explicit FakeUnit(Script script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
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

// Short limits so the suite stays fast; the one real-timing test uses the standard ones.
SessionOptions quick(std::optional<Protocol> dialect = std::nullopt) {
  SessionOptions o;
  o.connect_timeout = 1s;
  o.reply_timeout = 150ms;
  o.poll_interval = std::nullopt;
  o.idle_limit = std::nullopt;
  o.dialect = dialect;
  return o;
}

// Runs `body` on a runtime of four threads, as the program does, and waits for every
// task it started to end: a task left behind makes the test hang, not pass.
template <class F>
void run(F body) {
  asio::io_context io;
  std::exception_ptr failed;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) { failed = e; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Takes events until Closed (or the end) and returns them all.
awaitable<std::vector<SessionEvent>> events_until_closed(EventReceiver& rx) {
  std::vector<SessionEvent> out;
  for (;;) {
    auto item = co_await rx.recv();
    auto* ev = std::get_if<SessionEvent>(&item);
    if (!ev) co_return out;
    out.push_back(*ev);
    if (std::holds_alternative<SessionEvent::Closed>(ev->value)) co_return out;
  }
}

#define CO_ASSERT(cond)                  \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (0)

Bytes status_bytes(const Status& s, Protocol p) { return encode_status(s, p); }
Bytes message_bytes(const UnitMessage& m, Protocol p) { return encode(m, p); }

// ---------------------------------------------------------------------------------
// Opening

TEST(SessionOpen, HandshakeChoosesTheProtocol) {
  struct Case {
    std::vector<Bytes> reply;  // each element one write of the unit
    std::optional<Protocol> dialect;
    Protocol protocol;
    Version hmi, omvela;
    const char* warning;  // expected warn line, or nullptr
  };
  const Case cases[] = {
      {{{0x7A, 2, 0, 1, 5}}, {}, Protocol::V2_0, {2, 0}, {1, 5}, nullptr},
      {{{0x7A, 2, 1, 1, 5}}, {}, Protocol::V2_1, {2, 1}, {1, 5}, nullptr},
      {{{0x7A, 3, 7, 1, 5}}, {}, Protocol::V3_0, {3, 7}, {1, 5}, nullptr},
      {{{0x7A, 4, 0, 1, 5}}, {}, Protocol::V4_0, {4, 0}, {1, 5}, nullptr},
      {{{0x7A, 1, 0, 1, 0}}, {}, Protocol::V1, {1, 0}, {1, 0}, "HMI firmware 1.0 is older than the app accepted (1.1)"},
      {{{0x7A, 1, 1, 1, 0}}, {}, Protocol::V1, {1, 1}, {1, 0}, nullptr},
      {{{0x7A, 5, 0, 1, 0}}, Protocol::V4_0, Protocol::V4_0, {5, 0}, {1, 0}, "HMI firmware 5.0 is newer than the app accepted"},
      {{{0x7A, 0, 9, 1, 0}}, Protocol::V3_0, Protocol::V3_0, {0, 9}, {1, 0}, "HMI firmware 0.9 is older than the app accepted (1.1)"},
      {{{0x7A, 4, 0, 1, 5}}, Protocol::V2_0, Protocol::V2_0, {4, 0}, {1, 5}, nullptr},
      // Split over two reads; the one deadline covers both.
      {{{0x7A, 2}, {1, 1, 5}}, {}, Protocol::V2_1, {2, 1}, {1, 5}, nullptr},
  };
  for (const auto& c : cases) {
    log::Capture logs(log::Filter::at(log::Level::Warn));
    FakeUnit unit([&](Peer& p) {
      EXPECT_EQ(p.read(5), (Bytes{0x79, 0, 0, 0, 0}));
      for (const auto& part : c.reply) {
        p.send(part);
        std::this_thread::sleep_for(20ms);
      }
      p.closed_by_client();
    });
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), quick(c.dialect));
      CO_ASSERT(s.has_value());
      EXPECT_EQ(s->protocol(), c.protocol);
      EXPECT_EQ(s->hmi(), c.hmi);
      EXPECT_EQ(s->omvela(), c.omvela);
      EXPECT_EQ(s->addr(), unit.addr());
      EXPECT_FALSE(s->snapshot().status);  // nothing is read on opening
    });
    if (c.warning) {
      EXPECT_TRUE(logs.contains(c.warning)) << to_hex(c.reply[0]);
    } else {
      EXPECT_TRUE(logs.lines().empty()) << to_hex(c.reply[0]);
    }
  }
}

TEST(SessionOpen, FailuresGiveTheirErrors) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> unit;
    Error::Kind kind;
    std::string text;  // {} stands for the unit's address
  };
  const Case cases[] = {
      {"unknown firmware", [](Peer& p) { p.handshake({0x7A, 5, 0, 1, 0}); p.closed_by_client(); },
       Error::Kind::UnsupportedFirmware,
       "HMI firmware 5.0 is not one the original app supports (use --dialect to force one)"},
      {"short answer", [](Peer& p) { p.handshake({0x41, 0x42, 0x43}); p.closed_by_client(); }, Error::Kind::Proto,
       "protocol error: message too short: needed 5 bytes, got 3"},
      {"wrong id", [](Peer& p) { p.handshake({0x79, 0, 0, 0, 0}); p.closed_by_client(); }, Error::Kind::Proto,
       "protocol error: unexpected HMI version reply id 0x79 (expected 0x7A)"},
      {"silent", [](Peer& p) { p.read(5); p.closed_by_client(); }, Error::Kind::Timeout,
       "timed out waiting for {} to send its version"},
      {"closes", [](Peer& p) { p.read(5); p.close(); }, Error::Kind::Disconnected,
       "connection closed: {} closed the connection during the handshake"},
      {"closes after part", [](Peer& p) { p.handshake({0x7A, 2}); p.close(); }, Error::Kind::Disconnected,
       "connection closed: {} closed the connection during the handshake"},
  };
  for (const auto& c : cases) {
    FakeUnit unit(c.unit);
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), quick());
      CO_ASSERT(!s.has_value());
      EXPECT_EQ(s.error().kind(), c.kind) << c.name;
      std::string want = c.text;
      if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, unit.text());
      EXPECT_EQ(to_string(s.error()), want) << c.name;
    });
  }
}

TEST(SessionOpen, ExtraHandshakeBytesNeverReachTheSession) {
  log::Capture logs(log::Filter::at(log::Level::Debug));
  FakeUnit unit([](Peer& p) {
    p.handshake({0x7A, 4, 0, 1, 5, 0x7F, 0x7F, 0x7F});
    auto f = p.frame();  // GetTpc
    EXPECT_TRUE(f);
    p.send(message_bytes(msg::Tpc{7}, Protocol::V4_0));
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), quick());
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    auto r = co_await s->request(CommandKind::GetTpc);
    CO_ASSERT(r.has_value());
    EXPECT_EQ(**r, UnitMessage(msg::Tpc{7}));
    // The 7F bytes would have been published as unrecognised.
    auto first = co_await rx.recv();
    CO_ASSERT(std::holds_alternative<SessionEvent>(first));
    EXPECT_TRUE(std::holds_alternative<SessionEvent::Message>(std::get<SessionEvent>(first).value));
  });
  EXPECT_TRUE(logs.contains(unit.text() + ": ignoring 3 extra handshake bytes (the app does too)"));
}

TEST(SessionOpen, ConnectUnitWordsItsFailures) {
  run([&]() -> awaitable<void> {
    auto bad = co_await connect_unit("10.0.0.300", std::nullopt);
    CO_ASSERT(!bad.has_value());
    EXPECT_EQ(bad.error().full(), "\"10.0.0.300\" is not an IP address (or IP:PORT)");

    // A port nobody listens on: take one from the system, then let it go.
    std::uint16_t port;
    {
      asio::io_context io;
      asio::ip::tcp::acceptor a(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
      port = a.local_endpoint().port();
    }
    auto refused = co_await connect_unit(fmt::format("127.0.0.1:{}", port), std::nullopt);
    CO_ASSERT(!refused.has_value());
    const auto& chain = refused.error().chain();
    CO_ASSERT(chain.size() == 3u);
    EXPECT_EQ(chain[0], fmt::format("connecting to 127.0.0.1:{}", port));
    EXPECT_EQ(chain[1].rfind("I/O error: ", 0), 0u) << chain[1];
  });
}

}  // namespace
}  // namespace omvela
