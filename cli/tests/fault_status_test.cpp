// `omvela status` against units that misbehave, next to a good one: each bad unit gets
// its own clear failure block and the good unit's report is whole.
#include "omvela_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>

namespace omvela::testing {
namespace {

using namespace std::chrono_literals;

// One connection on 127.0.0.1, handled by a script on a thread of its own. The
// socket closes when the script returns.
class ScriptedUnit {
 public:
  explicit ScriptedUnit(std::function<void(int)> script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    addr_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return;
      const int fd = ::accept(listen_, nullptr, nullptr);
      script(fd);
      ::close(fd);
    });
  }
  ~ScriptedUnit() {
    thread_.join();
    ::close(listen_);
  }
  const std::string& addr() const { return addr_; }

 private:
  int listen_ = -1;
  std::string addr_;
  std::thread thread_;
};

bool read_exactly(int fd, std::size_t n) {
  char buf[64];
  while (n > 0) {
    const auto got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (got <= 0) return false;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Waits until the client hangs up (or a limit passes).
void until_closed(int fd) {
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10'000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

TEST(StatusFaults, EachBadUnitHasItsFailureAndTheGoodOneItsReport) {
  SimProcess sim({"tx"});
  // Accepts, then never answers the version request.
  ScriptedUnit silent([](int fd) { until_closed(fd); });
  // Answers the version request with a flood of bytes that are no message.
  ScriptedUnit garbage([](int fd) {
    if (!read_exactly(fd, 5)) return;
    const std::string junk(4096, '\xFF');
    for (int i = 0; i < 2000 && ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0; ++i) {
    }
  });
  // Answers the version request, then closes while the status read is under way.
  ScriptedUnit closing([](int fd) {
    const char version[] = {0x7A, 0x04, 0x00, 0x01, 0x05};
    if (read_exactly(fd, 5)) ::send(fd, version, sizeof version, MSG_NOSIGNAL);
    read_exactly(fd, 5);
  });
  // Drips the version answer one byte at a time, then never answers the status read.
  ScriptedUnit dripping([](int fd) {
    if (!read_exactly(fd, 5)) return;
    for (char b : {'\x7A', '\x04', '\x00', '\x01', '\x05'}) {
      ::send(fd, &b, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
    until_closed(fd);
  });

  const auto started = std::chrono::steady_clock::now();
  auto r = run_omvela({"status", sim.addr(0), silent.addr(), garbage.addr(), closing.addr(), dripping.addr()}, 20s);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_LT(took, 10s) << "every unit's limits run side by side";
  EXPECT_TRUE(r.out.starts_with("TX  " + sim.addr(0) + "\n")) << r.out;
  for (const std::string& line : {
           silent.addr() + ": timed out waiting for " + silent.addr() + " to send its version\n",
           garbage.addr() + ": protocol error: unexpected HMI version reply id 0xFF (expected 0x7A)\n",
           closing.addr() + ": connection closed: closed by the unit\n",
           dripping.addr() + ": timed out waiting for reply to 00 00 00 00 00 from " + dripping.addr() + "\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  }
}

}  // namespace
}  // namespace omvela::testing
