#include "gui/src/shell/one_app.hpp"

#include "client/src/lib/env.hpp"
#include "client/src/lib/log.hpp"
#include "gui/src/shell/claimed_place.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>

namespace omvela::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "omvela::shell";
// What a later start sends ("demo " when it asks for the demo system too), followed by
// its startup id and a line end, and what the running app answers.
constexpr std::string_view kShow = "show ";
constexpr std::string_view kDemo = "demo ";
constexpr std::string_view kShown = "shown\n";
constexpr std::size_t kLongestLine = 512;
// How long the running app waits for a later start to finish its line.
constexpr int kLineWaitMs = 2000;
// Later starts that wait for a window still coming up; one more gets no answer, and
// knocks again.
constexpr std::size_t kMostWaiting = 16;

constexpr const char* kLockName = kLockPlace.name;
constexpr const char* kSocketName = kSocketPlace.name;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The socket's address in the folder open as `folder_fd`. A folder whose path leaves no
// room in an address is reached through the descriptor's own short name, which works
// at any depth.
std::optional<sockaddr_un> unix_address(int folder_fd, const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = (folder / kSocketName).string();
  if (text.size() >= sizeof address.sun_path) text = fmt::format("/proc/self/fd/{}/{}", folder_fd, kSocketName);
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

// One line of at most kLongestLine bytes within `ms`; nothing when the peer gave none,
// and then `closed` tells whether it closed the connection rather than kept silent.
std::optional<std::string> read_line(int fd, int ms, bool* closed = nullptr) {
  std::string line;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (line.size() < kLongestLine) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || !readable(fd, static_cast<int>(left))) return std::nullopt;
    char buffer[128];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (closed) *closed = true;
      return std::nullopt;
    }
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

// Whether the later start on the connection `fd` has closed it: it has given up on its
// answer.
bool start_gone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// What a knock met: an app that shows its window, one that took the knock but gave no
// answer, or no app at all, with the reason the socket gave.
struct Knocked {
  bool reached = false;
  bool shown = false;
  int error = 0;
};

// Asks the app listening in the folder to do what `knock` asks.
Knocked knock_at(int folder_fd, const fs::path& folder, const Knock& knock, std::chrono::milliseconds wait) {
  auto address = unix_address(folder_fd, folder);
  if (!address) return {.error = ENAMETOOLONG};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {.error = errno};
  Knocked out;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    out.error = errno;
  } else if (!same_user(fd)) {
    out.error = EPERM;  // not this user's app
  } else {
    send_all(fd, fmt::format("{}{}\n", knock.demo ? kDemo : kShow, knock.startup_id));
    bool closed = false;
    auto answer = read_line(fd, static_cast<int>(wait.count()), &closed);
    out.shown = answer && *answer + "\n" == kShown;
    // An app that let the knock go without an answer never opened its window: it is
    // ending, and leaves the lock in a moment.
    out.reached = out.shown || !closed;
    if (!out.reached) out.error = ECONNRESET;
  }
  ::close(fd);
  return out;
}

// A listening socket in the folder, readable and writable by this user only; -1 when
// the system gives none.
int listen_in(int folder_fd, const fs::path& folder) {
  auto address = unix_address(folder_fd, folder);
  const auto shown_path = (folder / kSocketName).string();
  if (!address) {
    log::warn(kTarget, "{} is too long a path for the app's socket: a second start cannot show this window",
              shown_path);
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket file takes the socket's own mode, so it is never open to others.
  const bool ok = ::fchmod(fd, 0600) == 0 &&
                  ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                  ::fchmodat(folder_fd, kSocketName, 0600, 0) == 0 && ::listen(fd, 8) == 0;
  if (!ok) {
    log::warn(kTarget, "cannot listen at {}: {}; a second start cannot show this window", shown_path,
              std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether something that is no regular file stands where the lock file belongs.
bool lock_place_taken(int folder_fd) {
  struct stat entry {};
  return ::fstatat(folder_fd, kLockPlace.name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(entry.st_mode);
}

// What stands where the lock file belongs and is no regular file gives way as in the
// socket's place, so that the lock file can be made there. The folder's own lock keeps
// two starts from doing this at once: one could otherwise take away the lock file the
// other has just made and locked, and both would open.
std::expected<void, std::string> clear_lock_place(int folder_fd, const fs::path& folder) {
  if (!lock_place_taken(folder_fd)) return {};
  while (::flock(folder_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  auto out = clear_place(folder_fd, folder, kLockPlace);
  ::flock(folder_fd, LOCK_UN);
  return out;
}

bool is_regular_file(int fd) {
  struct stat entry {};
  return ::fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode);
}

// The lock file, a regular file in the folder, or why it cannot be had. It is opened
// without following a link, waiting on a pipe or taking a terminal, and read only: the
// lock needs no more, and a file this user may not write serves as well.
std::expected<int, std::string> open_lock_file(int folder_fd, const fs::path& folder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto cleared = clear_lock_place(folder_fd, folder); !cleared) return std::unexpected(cleared.error());
    const int fd = ::openat(folder_fd, kLockName,
                            O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd >= 0 && is_regular_file(fd)) return fd;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    // Something else took the place between the look and the open: look again.
    if (fd >= 0 || error == ELOOP || error == EISDIR || error == ENXIO) continue;
    return std::unexpected(fmt::format("cannot open {}: {}", (folder / kLockName).string(), std::strerror(error)));
  }
  return std::unexpected(fmt::format("cannot replace {}: something else keeps taking its place",
                                     (folder / kLockName).string()));
}

// Why this user cannot make files in the folder open as `folder_fd` (its file system is
// read-only, or the folder's mode, owner or access list refuse it), or 0 when it can.
// The system is asked as it would decide a write, so it holds for root too.
int write_refused(int folder_fd) {
  struct statvfs volume {};
  if (::fstatvfs(folder_fd, &volume) == 0 && (volume.f_flag & ST_RDONLY)) return EROFS;
  if (::faccessat(folder_fd, ".", W_OK | X_OK, 0) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    return errno;
  }
  return 0;
}

}  // namespace

struct DoorAccess {
  // The door takes both descriptors over, also when it cannot open.
  static std::expected<std::unique_ptr<AppDoor>, std::string> open(int folder_fd, int lock_fd,
                                                                   const fs::path& folder) {
    std::unique_ptr<AppDoor> door(new AppDoor);
    door->folder_fd_ = folder_fd;
    door->lock_fd_ = lock_fd;
    if (auto cleared = clear_place(folder_fd, folder, kSocketPlace); !cleared) return std::unexpected(cleared.error());
    door->listen_fd_ = listen_in(folder_fd, folder);
    struct stat made {};
    if (door->listen_fd_ >= 0 && ::fstatat(folder_fd, kSocketName, &made, AT_SYMLINK_NOFOLLOW) == 0) {
      door->socket_dev_ = made.st_dev;
      door->socket_ino_ = made.st_ino;
    }
    if (door->listen_fd_ >= 0 && ::pipe2(door->wake_, O_CLOEXEC) == 0) {
      door->thread_ = std::thread([d = door.get()] { d->serve(); });
    }
    return door;
  }
};

AppDoor::~AppDoor() {
  close();
  close_fd(lock_fd_);
  close_fd(folder_fd_);
}

void AppDoor::on_knock(Show show) {
  std::lock_guard lock(mutex_);
  show_ = std::move(show);
  if (!show_) return;
  drop_gone();
  for (auto& [fd, knock] : waiting_) {
    answer(fd, knock);
    ::close(fd);
  }
  waiting_.clear();
}

// A later start that waited past its answer time has closed its connection and knocks
// again, or has ended: either way its earlier knock is not shown. Called with the mutex
// held.
void AppDoor::drop_gone() {
  std::erase_if(waiting_, [](const std::pair<int, Knock>& waiting) {
    const bool gone = start_gone(waiting.first);
    if (gone) ::close(waiting.first);
    return gone;
  });
}

// Hands a start's knock to the window and tells that start its window shows. Called
// with the mutex held.
void AppDoor::answer(int fd, const Knock& knock) {
  try {
    show_(knock);
  } catch (const std::exception& e) {
    log::warn(kTarget, "cannot bring the window to the front: {}", e.what());
  }
  send_all(fd, kShown);
}

void AppDoor::close() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  {
    // No window will answer these: each start finds the lock free once this app has
    // ended, and opens its own window or says why it cannot.
    std::lock_guard lock(mutex_);
    for (auto& waiting : waiting_) ::close(waiting.first);
    waiting_.clear();
  }
  if (listen_fd_ >= 0) {
    struct stat entry {};
    if (::fstatat(folder_fd_, kSocketName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(entry.st_mode) &&
        entry.st_dev == socket_dev_ && entry.st_ino == socket_ino_) {
      ::unlinkat(folder_fd_, kSocketName, 0);
    }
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
      if (line && (line->starts_with(kShow) || line->starts_with(kDemo))) {
        const Knock knock{.startup_id = line->substr(kShow.size()), .demo = line->starts_with(kDemo)};
        std::lock_guard lock(mutex_);
        if (!show_) drop_gone();
        if (start_gone(fd)) {
          // Its answer time has passed: it knocks again, or has ended.
        } else if (show_) {
          answer(fd, knock);
        } else if (waiting_.size() < kMostWaiting) {
          log::debug(kTarget, "a later start waits for the window");
          waiting_.emplace_back(fd, knock);
          continue;
        }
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

Claim claim_app(const std::optional<fs::path>& folder, const Knock& knock, OneAppOptions options) {
  if (!folder) return {};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  const auto without_door = [](const std::string& what, int error) {
    log::warn(kTarget, "{}: {}; opening without checking for another window", what, std::strerror(error));
    return Claim{};
  };
  int folder_fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return without_door("cannot open " + folder->string(), errno);
  // A folder that keeps no saves loses none to a second window: one on a read-only
  // file system, and one this user may not write in, alike.
  if (const int refused = write_refused(folder_fd)) {
    ::close(folder_fd);
    return without_door("cannot write in " + folder->string(), refused);
  }
  auto fd = open_lock_file(folder_fd, *folder);
  if (!fd) {
    ::close(folder_fd);
    return {Start::Refused, nullptr, fd.error()};
  }
  const auto deadline = Clock::now() + options.lock_wait;
  const auto give_up = [&](Start start) {
    ::close(*fd);
    ::close(folder_fd);
    return Claim{start, nullptr, {}};
  };
  // Whether any knock reached an app, and why the last one that did not failed.
  bool reached = false;
  int unreached = 0;
  for (;;) {
    if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) {
      auto door = DoorAccess::open(folder_fd, *fd, *folder);
      if (!door) return {Start::Refused, nullptr, door.error()};
      return {Start::Open, std::move(*door), {}};
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // A file system without locks: better two windows than none.
      without_door("cannot lock " + (*folder / kLockName).string(), errno);
      return give_up(Start::Open);
    }
    const auto knocked = knock_at(folder_fd, *folder, knock, options.answer_wait);
    if (knocked.shown) return give_up(Start::Shown);
    reached = reached || knocked.reached;
    if (!knocked.reached) unreached = knocked.error;
    // No answer: the app that holds the lock is still starting, is closing, or cannot
    // be asked. One that is closing leaves the lock in a moment.
    if (Clock::now() >= deadline) {
      if (reached) return give_up(Start::AlreadyOpen);
      // Nothing answered at all, so nothing says an app is open; but whatever holds
      // the lock may be one, and a second window would lose its saves.
      auto claim = give_up(Start::Refused);
      claim.reason = fmt::format("another process holds {}, and no app answers at {}: {}",
                                 (*folder / kLockName).string(), (*folder / kSocketName).string(),
                                 std::strerror(unreached));
      return claim;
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
