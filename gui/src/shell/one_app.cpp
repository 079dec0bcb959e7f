#include "gui/src/shell/one_app.hpp"

#include "client/src/lib/env.hpp"
#include "client/src/lib/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace omvela::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "omvela::shell";
// What a later start sends, followed by its startup id and a line end, and what the
// running app answers.
constexpr std::string_view kShow = "show ";
constexpr std::string_view kShown = "shown\n";
constexpr std::size_t kLongestLine = 512;
// How long the running app waits for a later start to finish its line.
constexpr int kLineWaitMs = 2000;

fs::path lock_path(const fs::path& folder) { return folder / "app.lock"; }
fs::path socket_path(const fs::path& folder) { return folder / "app.sock"; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The socket's address; nothing when the path is too long for one.
std::optional<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits up to `ms` for `fd` to be readable.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n = 0;
  while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

// One line of at most kLongestLine bytes within `ms`; nothing when the peer gave none.
std::optional<std::string> read_line(int fd, int ms) {
  std::string line;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (line.size() < kLongestLine) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || !readable(fd, static_cast<int>(left))) return std::nullopt;
    char buffer[128];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    if (auto cut = line.find('\n'); cut != std::string::npos) return line.substr(0, cut);
  }
  return std::nullopt;
}

void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Only this user's own starts are answered; any other gets nothing.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Asks the app listening at `path` to show its window; true once it said it does.
bool knock(const fs::path& path, const std::string& startup_id, std::chrono::milliseconds wait) {
  auto address = unix_address(path);
  if (!address) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 && same_user(fd)) {
    send_all(fd, std::string(kShow) + startup_id + "\n");
    auto answer = read_line(fd, static_cast<int>(wait.count()));
    shown = answer && *answer + "\n" == kShown;
  }
  ::close(fd);
  return shown;
}

// A listening socket at `path`, readable and writable by this user only; -1 when the
// system gives none.
int listen_at(const fs::path& path) {
  auto address = unix_address(path);
  if (!address) {
    log::warn(kTarget, "{} is too long a path for the app's socket: a second start cannot show this window",
              path.string());
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Whatever is there is left from an app that has ended: the lock is ours.
  ::unlink(path.c_str());
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                  ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 8) == 0;
  if (!ok) {
    log::warn(kTarget, "cannot listen at {}: {}; a second start cannot show this window", path.string(),
              std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct DoorAccess {
  static std::unique_ptr<AppDoor> open(int lock_fd, const fs::path& folder) {
    std::unique_ptr<AppDoor> door(new AppDoor);
    door->lock_fd_ = lock_fd;
    door->socket_path_ = socket_path(folder);
    door->listen_fd_ = listen_at(door->socket_path_);
    if (door->listen_fd_ >= 0 && ::pipe2(door->wake_, O_CLOEXEC) == 0) {
      door->thread_ = std::thread([d = door.get()] { d->serve(); });
    }
    return door;
  }
};

AppDoor::~AppDoor() {
  close();
  close_fd(lock_fd_);
}

void AppDoor::on_knock(Show show) {
  std::lock_guard lock(mutex_);
  show_ = std::move(show);
}

void AppDoor::close() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    close_fd(listen_fd_);
  }
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

void AppDoor::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (same_user(fd)) {
      auto line = read_line(fd, kLineWaitMs);
      if (line && line->starts_with(kShow)) {
        const std::string startup_id = line->substr(kShow.size());
        try {
          std::lock_guard lock(mutex_);
          if (show_) show_(startup_id);
        } catch (const std::exception& e) {
          log::warn(kTarget, "cannot bring the window to the front: {}", e.what());
        }
        send_all(fd, kShown);
      }
    }
    ::close(fd);
  }
}

std::optional<fs::path> app_data_folder() {
  auto data = user_data_home();
  if (!data) return std::nullopt;
  return *data / "omvela";
}

Claim claim_app(const std::optional<fs::path>& folder, const std::string& startup_id, OneAppOptions options) {
  if (!folder) return {};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  int fd = ::open(lock_path(*folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    log::warn(kTarget, "cannot open {}: {}; opening without checking for another window",
              lock_path(*folder).string(), std::strerror(errno));
    return {};
  }
  const auto deadline = Clock::now() + options.lock_wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {Start::Open, DoorAccess::open(fd, *folder)};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // A file system without locks: better two windows than none.
      log::warn(kTarget, "cannot lock {}: {}; opening without checking for another window",
                lock_path(*folder).string(), std::strerror(errno));
      ::close(fd);
      return {};
    }
    if (knock(socket_path(*folder), startup_id, options.answer_wait)) {
      ::close(fd);
      return {Start::Shown, nullptr};
    }
    // No answer: the app that holds the lock is still starting, is closing, or cannot
    // be asked. One that is closing leaves the lock in a moment.
    if (Clock::now() >= deadline) {
      ::close(fd);
      return {Start::AlreadyOpen, nullptr};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string launch_startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    auto value = process_env(name);
    if (!value || value->size() > 256) continue;
    // A token is printable text without blanks; anything else is not one.
    bool usable = true;
    for (char c : *value) usable = usable && c > ' ' && c < 0x7F;
    if (usable) return *value;
  }
  return {};
}

}  // namespace omvela::app
