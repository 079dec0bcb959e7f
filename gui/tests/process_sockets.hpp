#pragma once
// What a running process holds of the network, read from /proc: its socket descriptors
// and the processes it started, and whether a unit's port still takes connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace omvela::testing {

struct HeldSocket {
  std::string name;  // "socket:[inode]", the same in every process that holds it
  bool closed_on_exec = false;
};

// The socket descriptors process `pid` holds.
inline std::vector<HeldSocket> sockets_of(pid_t pid) {
  std::vector<HeldSocket> out;
  const auto dir = std::filesystem::path("/proc") / std::to_string(pid);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:")) continue;
    std::ifstream info(dir / "fdinfo" / it->path().filename());
    unsigned long flags = 0;
    for (std::string key; info >> key;) {
      if (key == "flags:") {
        info >> std::oct >> flags;
        break;
      }
    }
    out.push_back({target, (flags & O_CLOEXEC) != 0});
  }
  return out;
}

// The parent of process `pid`, or 0 when it is gone.
inline pid_t parent_of(pid_t pid) {
  std::ifstream stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in brackets may hold blanks and brackets of its own: the fields after the
  // last ")" are plain.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// Every running process whose chain of parents leads to `ancestor`.
inline std::vector<pid_t> descendants_of(pid_t ancestor) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == ancestor) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Whether connecting to a unit id (127.0.0.1:PORT) is refused within a few seconds: a
// closed listener refuses, one that some process still holds takes the connection.
inline bool refuses_soon(const std::string& id) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(std::stoi(id.substr(id.rfind(':') + 1))));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < until;) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool refused =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    if (refused) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace omvela::testing
