// `omvela discover`, and `status` without addresses, against scripted responders on
// loopback addresses. Every run names its targets: nothing is broadcast.
#include "cli/tests/omvela_process.hpp"
#include "client/tests/own_network.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace omvela::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Answers each query it gets with the datagrams it was given, in order.
class Responder {
 public:
  Responder(asio::io_context& io, const char* ip, std::vector<std::vector<std::uint8_t>> answers)
      : socket_(io, udp::endpoint(asio::ip::make_address(ip), 0)), answers_(std::move(answers)) {
    receive();
  }
  std::string target() const {
    return socket_.local_endpoint().address().to_string() + ":" + std::to_string(socket_.local_endpoint().port());
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buf_), peer_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      if (n == 4 && buf_[3] == 0xF6) {
        for (const auto& a : answers_) socket_.send_to(asio::buffer(a), peer_, 0, ec);
      }
      receive();
    });
  }
  udp::socket socket_;
  std::vector<std::vector<std::uint8_t>> answers_;
  std::array<std::uint8_t, 64> buf_{};
  udp::endpoint peer_;
};

std::vector<std::uint8_t> answer_with_mac_at_24(std::array<std::uint8_t, 6> mac) {
  std::vector<std::uint8_t> a(30, 0);
  a[3] = 0xF7;
  std::copy(mac.begin(), mac.end(), a.begin() + 24);
  return a;
}

// Every run binds the discovery port, which every program on the machine that discovers
// shares, and an answer to it reaches only one of them: only in a network of its own
// are the answers this test's.
TEST(DiscoverCommand, ListsEachAnsweringUnitOnceInAddressOrder) {
  if (auto why = without_own_network()) GTEST_SKIP() << *why;
  asio::io_context io;
  Responder twice(io, "127.0.0.3",
                  {answer_with_mac_at_24({0x00, 0x80, 0xA3, 0x11, 0x22, 0x33}),
                   answer_with_mac_at_24({0x00, 0x80, 0xA3, 0x44, 0x55, 0x66})});
  Responder bare(io, "127.0.0.2", {{0x00, 0x00, 0x00, 0xF7}});
  Responder querier(io, "127.0.0.4", {{0x00, 0x00, 0x00, 0xF6}});
  Responder silent(io, "127.0.0.5", {});
  std::thread runner([&] { io.run(); });

  // Each run binds the same local port, so a late answer to one run reaches the next:
  // runs that expect silence go first, and each later run asks a superset. A run that
  // expects answers listens over a second, many times what a loaded machine takes.
  const auto none = run_omvela({"discover", "--time", "0.3", "--target", silent.target()});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "No units answered. Is this computer on the same network as the units?\n");

  const auto nobody = run_omvela({"status", "--time", "0.3", "--target", silent.target()});
  EXPECT_EQ(nobody.code, 1);
  EXPECT_EQ(nobody.out, "");
  EXPECT_EQ(nobody.err, "error: no units found (pass addresses to skip discovery)\n");

  // status without addresses: each unit found is asked on the control port.
  const auto status = run_omvela({"status", "--no-names", "--time", "1.5", "--target", bare.target()});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "127.0.0.2:10001: I/O error: Connection refused\n\n");

  const auto found = run_omvela({"discover", "--time", "1.3", "--target", twice.target(), "--target", bare.target(),
                                 "--target", querier.target(), "--target", silent.target()});
  EXPECT_EQ(found.code, 0) << found.err;
  EXPECT_EQ(found.out,
            "127.0.0.2        \n"
            "127.0.0.3        00:80:A3:11:22:33\n");

  io.stop();
  runner.join();
}

TEST(DiscoverCommand, RefusesBadTargetsAndTimesBeforeSending) {
  const auto name = run_omvela({"discover", "--target", "unit7"});
  EXPECT_EQ(name.code, 1);
  EXPECT_EQ(name.err, "error: \"unit7\" is not an IP address\n");

  for (const char* time : {"-1", "nan", "inf"}) {
    const auto run = run_omvela({"discover", "--time", time, "--target", "127.0.0.1"});
    EXPECT_EQ(run.code, 2) << time << ": " << run.err;
    EXPECT_EQ(run.out, "") << time;
  }
}

}  // namespace
}  // namespace omvela::testing
