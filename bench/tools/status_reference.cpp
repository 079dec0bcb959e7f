// The yardstick for `omvela status`: the least a client can do for the same answers.
// One thread, one epoll loop, plain non-blocking sockets, no coroutines and no
// decoding beyond finding where each reply ends. It connects to every unit at once
// and makes, per unit, the exchanges `status --no-names` makes, one command in
// flight per unit, in the same order: the version request, the status record, then
// the readings each kind is asked for. Prints nothing unless a unit fails.
// Usage: status-reference IP:PORT...   (exit 1 if any unit did not answer)
#include "client/src/wire/codec.hpp"
#include "client/src/wire/ids.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace omvela;

namespace {

// What status asks of each kind after the status record, as it asks it.
std::vector<CommandKind> readings_of(DeviceType type) {
  switch (type) {
    case DeviceType::Tx: return {CommandKind::GetTpc, CommandKind::GetLinkMac, CommandKind::GetBattery};
    case DeviceType::Rx:
      return {CommandKind::GetRxAttenuator, CommandKind::GetSignal, CommandKind::GetLinkMac, CommandKind::GetBattery};
    case DeviceType::Rp:
      return {CommandKind::GetTpc, CommandKind::GetRxAttenuator, CommandKind::GetSignal, CommandKind::GetLinkMac,
              CommandKind::GetBattery};
  }
  return {};
}

struct Unit {
  int fd = -1;
  bool connected = false;
  int step = 0;  // 0: version, 1: status record, 2..: readings
  std::vector<CommandKind> readings;
  RxBuffer rx;
  bool done = false;
};

bool send_command(Unit& u) {
  CommandFrame frame{};
  if (u.step == 0) {
    frame[0] = kVersionRequest;
  } else {
    frame = encode(u.step == 1 ? Command{CommandKind::GetReady} : Command{u.readings[u.step - 2]});
  }
  return ::send(u.fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

// Takes every complete reply off the buffer; false when the unit's answers make no sense.
bool take_replies(Unit& u) {
  for (;;) {
    std::span<const std::uint8_t> reply;
    Frame frame;
    if (u.step == 0) {
      // The version reply is five bytes in every protocol.
      if (u.rx.size() < 5) return true;
      reply = u.rx.bytes().first(5);
    } else {
      auto split = split_frame(u.rx, Protocol::V4_0);
      if (std::holds_alternative<NeedMore>(split)) return true;
      auto* f = std::get_if<Frame>(&split);
      if (!f) return false;
      frame = *f;
      reply = frame.bytes();
    }
    if (u.step == 1) {
      auto status = decode_status(reply, Protocol::V4_0);
      if (!status) return false;
      u.readings = readings_of(status->device_type);
    }
    if (u.step == 0) u.rx.consume(5);
    ++u.step;
    if (u.step >= 2 + static_cast<int>(u.readings.size())) {
      u.done = true;
      return true;
    }
    if (!send_command(u)) return false;
  }
}

bool parse_target(const std::string& text, sockaddr_in& addr) {
  auto colon = text.rfind(':');
  std::string ip = colon == std::string::npos ? text : text.substr(0, colon);
  int port = colon == std::string::npos ? 10001 : std::atoi(text.c_str() + colon + 1);
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return port > 0 && port < 65536 && inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Unit> units(static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::size_t open = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    sockaddr_in addr{};
    if (!parse_target(argv[i + 1], addr)) {
      std::fprintf(stderr, "bad address: %s\n", argv[i + 1]);
      return 2;
    }
    Unit& u = units[i];
    u.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(u.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(u.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) continue;
    epoll_event ev{EPOLLIN | EPOLLOUT, {.u64 = i}};
    epoll_ctl(ep, EPOLL_CTL_ADD, u.fd, &ev);
    ++open;
  }
  epoll_event events[256];
  while (open > 0) {
    int n = epoll_wait(ep, events, 256, 5000);
    if (n <= 0) break;  // five seconds without a word from any unit: give up
    for (int k = 0; k < n; ++k) {
      Unit& u = units[events[k].data.u64];
      bool ok = true;
      if (!u.connected && (events[k].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(u.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        ok = err == 0 && send_command(u);
        u.connected = ok;
        epoll_event ev{EPOLLIN, {.u64 = events[k].data.u64}};
        if (ok) epoll_ctl(ep, EPOLL_CTL_MOD, u.fd, &ev);
      } else if (events[k].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        std::uint8_t buf[512];
        ssize_t got = ::recv(u.fd, buf, sizeof buf, 0);
        if (got > 0) {
          u.rx.append(std::span(buf, static_cast<std::size_t>(got)));
          ok = take_replies(u);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          ok = false;
        }
      }
      if (!ok || u.done) {
        ::close(u.fd);
        u.fd = -1;
        --open;
      }
    }
  }
  int failed = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (!units[i].done) {
      std::fprintf(stderr, "%s: no complete answer\n", argv[i + 1]);
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
