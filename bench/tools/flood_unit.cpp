// flood-unit: one unit on 127.0.0.1 that answers like a simulated receiver of protocol
// 4.0 and, once it has answered its first status request, sends valid signal reports
// with moving levels as fast as its connection takes them: what a unit at line rate
// costs the app that follows it (bench/flood_bench.py).
//
// Usage: flood-unit
// Prints its address, then "ready", and serves one connection at a time until its
// standard input ends; answers each line it reads with "sent N", the reports sent so far.
#include "client/src/lib/text.hpp"
#include "client/src/sim/unit.hpp"
#include "client/src/wire/codec.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace omvela;

std::atomic<bool> stop{false};
std::atomic<std::uint64_t> reports_sent{0};

// One connection: commands answered as the simulated unit answers them, and between
// them signal reports, 64 to a write. Everything goes out through one buffer, so an
// answer never lands inside a report a short write cut.
void serve(int fd) {
  sim::SimUnitSpec spec;
  spec.kind = DeviceType::Rx;
  spec.protocol = Protocol::V4_0;
  spec.link = sim::SimLink::unlinked();
  std::vector<sim::SimUnitSpec> specs{spec};
  std::vector<std::optional<std::size_t>> links{std::nullopt};
  auto units = sim::build_sim_units(specs, links);
  bool auto_signal = false;
  bool flooding = false;
  std::vector<std::uint8_t> pending;
  std::vector<std::uint8_t> outbox;
  std::uint8_t level = 0;
  while (!stop) {
    pollfd p{fd, static_cast<short>(POLLIN | (flooding || !outbox.empty() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLIN) {
      std::uint8_t buf[256];
      const auto got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return;
      pending.insert(pending.end(), buf, buf + got);
      while (pending.size() >= 5) {
        CommandFrame frame;
        std::copy_n(pending.begin(), 5, frame.begin());
        pending.erase(pending.begin(), pending.begin() + 5);
        const auto& u = units[0];
        if (frame[0] == 0x79) {
          outbox.insert(outbox.end(), {0x7A, u.hmi.major, u.hmi.minor, u.radio.major, u.radio.minor});
        } else if (auto command = decode_command(frame)) {
          for (const auto& m : sim::apply_command(units, 0, *command, auto_signal, 0).answers) {
            auto bytes = encode(m, u.protocol);
            outbox.insert(outbox.end(), bytes.begin(), bytes.end());
          }
          if (command->kind == CommandKind::GetReady) flooding = true;
        }
      }
    }
    if (!(p.revents & POLLOUT)) continue;
    if (outbox.empty()) {
      for (int i = 0; i < 64; ++i) {
        level = static_cast<std::uint8_t>((level + 1) % 56);
        auto bytes = encode(msg::Signal{Signal{level, Loss::None}, Signal{0, Loss::None}}, Protocol::V4_0);
        outbox.insert(outbox.end(), bytes.begin(), bytes.end());
      }
      reports_sent += 64;
    }
    const auto sent = ::send(fd, outbox.data(), outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (sent > 0) outbox.erase(outbox.begin(), outbox.begin() + sent);
  }
}

}  // namespace

int main() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("flood-unit");
    return 1;
  }
  fmt::print("127.0.0.1:{}\nready\n", ntohs(a.sin_port));
  std::fflush(stdout);
  std::thread server([listener] {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  });
  // Each line read is answered with the count of reports sent so far; the end of the
  // input (the reader of our output has gone away) ends the unit.
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
    if (c != '\n') continue;
    fmt::print("sent {}\n", reports_sent.load());
    std::fflush(stdout);
  }
  stop = true;
  server.join();
  return 0;
}
