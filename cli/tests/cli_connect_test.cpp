// Opening unit sessions the way every console command does, over loopback against a
// unit that answers the version handshake.
#include "cli/src/lib/context.hpp"
#include "client/src/lib/text.hpp"
#include "client/tests/closed_port.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace omvela::cli {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts one connection on 127.0.0.1, answers the version request with firmware
// 4.0, then waits for the client to hang up.
class HandshakeUnit {
 public:
  HandshakeUnit() : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      tcp::socket s(io_);
      acceptor_.accept(s);
      std::array<std::uint8_t, 5> request{};
      boost::system::error_code ec;
      asio::read(s, asio::buffer(request), ec);
      got_request_ = !ec && request == std::array<std::uint8_t, 5>{0x79, 0, 0, 0, 0};
      std::array<std::uint8_t, 5> reply{0x7A, 0x04, 0x00, 0x01, 0x05};
      asio::write(s, asio::buffer(reply), ec);
      std::uint8_t byte;
      while (!ec) s.read_some(asio::buffer(&byte, 1), ec);
    });
  }
  ~HandshakeUnit() { thread_.join(); }
  std::string text() const { return endpoint_text(acceptor_.local_endpoint()); }
  bool got_request() const { return got_request_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  bool got_request_ = false;
};

// Runs one connect on its own runtime and hands back what it gave.
template <class F>
auto connect_with(const CommandContext& ctx, std::string target, F&& inspect) {
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto session = co_await connect_unit(ctx, target);
        inspect(session);
      },
      [&](std::exception_ptr) { io.stop(); });
  io.run();
}

TEST(Connect, ForcedDialectReachesTheSession) {
  for (std::optional<Protocol> dialect : {std::optional<Protocol>(), std::optional(Protocol::V2_0)}) {
    HandshakeUnit unit;
    CommandContext ctx{"admin", "pw", 80, dialect};
    connect_with(ctx, unit.text(), [&](Outcome<Session>& session) {
      ASSERT_TRUE(session) << session.error().full();
      EXPECT_EQ(endpoint_text(session->addr()), unit.text());
      if (dialect) EXPECT_EQ(session->protocol(), *dialect);
      else EXPECT_NE(session->protocol(), Protocol::V2_0);
    });
    EXPECT_TRUE(unit.got_request());
  }
  EXPECT_EQ(session_options(CommandContext{"a", "b", 80, Protocol::V3_0}).dialect, Protocol::V3_0);
  EXPECT_EQ(session_options(CommandContext{}).connect_timeout, std::chrono::seconds(5));
}

TEST(Connect, FailuresSayWhatAndWhere) {
  CommandContext ctx;
  connect_with(ctx, "unit-1", [](Outcome<Session>& session) {
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().full(), "\"unit-1\" is not an IP address (or IP:PORT)");
  });

  // A port nobody listens on: refused at once.
  const std::string closed = "127.0.0.1:" + std::to_string(testing::closed_port());
  connect_with(ctx, closed, [&](Outcome<Session>& session) {
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "connecting to " + closed);
    EXPECT_GE(session.error().chain().size(), 2u);
  });
}

}  // namespace
}  // namespace omvela::cli
