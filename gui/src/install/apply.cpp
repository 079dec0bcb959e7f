/*
 * Finds a downloaded release that waits and puts it in place under a file lock, with two process
 * helpers beside that: waiting for another process to end and starting a program in its own
 * session. waiting_release only picks a candidate by its record and the package's size, without
 * the lock or a signature check. apply_release takes the lock, reads the record anew and verifies
 * the package before it installs. Both reach a download by its version, through the record and
 * package paths the Layout gives.
 */
#include "gui/src/install/apply.hpp"

#include "client/src/lib/descriptors.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>

extern char** environ;

namespace omvela::install {

namespace {

// An exclusive lock on the install's lock file, held while it lives.
class InstallLock {
 public:
  // Creates the root first, since open makes the lock file but not its folder. An error there is
  // not reported by itself: the open then fails and held() turns false. Close-on-exec matters
  // because a flock belongs to the open file, so a started program that inherited the descriptor
  // would keep the lock.
  explicit InstallLock(const Layout& layout) {
    std::error_code ec;
    fs::create_directories(layout.root, ec);
    fd_ = ::open(layout.lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // Blocks until another holder lets go; a signal that interrupts the wait only starts it
      // again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time and drop the lock early.
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The record goes first: waiting_release finds downloads through their records, so a stop between
// the two steps leaves a package that is no longer offered. Errors are ignored, which makes a
// missing file harmless.
void remove_package(const Layout& layout, std::string_view version) {
  std::error_code ec;
  fs::remove(layout.package_record(version), ec);
  fs::remove(layout.package_file(version), ec);
}

}  // namespace

std::optional<ReleaseRecord> waiting_release(const Layout& layout, std::string_view current) {
  std::optional<ReleaseRecord> best;
  std::error_code ec;
  for (fs::directory_iterator it(layout.packages(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto text = read_file(it->path());
    if (!text) continue;
    auto r = release_from_json(*text);
    if (!r || r->platform != platform_name() || compare_versions(r->version, current) <= 0) continue;
    // apply_release looks the record up by version, so a record stored under another name could
    // not be found again.
    if (it->path() != layout.package_record(r->version)) continue;
    // An error code apart from the loop's: a missing package must skip this record, not end the
    // scan.
    std::error_code size_ec;
    if (fs::file_size(layout.package_file(r->version), size_ec) != r->size || size_ec) continue;
    if (!best || compare_versions(r->version, best->version) > 0) best = std::move(*r);
  }
  return best;
}

Checked<Applied> apply_release(const Layout& layout, std::string_view version, std::string_view public_key_hex) {
  if (!parse_version(version)) return std::unexpected(fmt::format("\"{}\" is not a release version", version));
  // Nothing is touched, the waiting download included: a build without a key applies nothing.
  if (public_key_hex.empty()) return std::unexpected("this build carries no release signing key, so it installs no update");
  // The current version is read only after the lock is held, so an install another copy has just
  // finished is seen here.
  InstallLock lock(layout);
  if (!lock.held()) return std::unexpected(fmt::format("cannot lock {}", layout.lock_file().string()));
  auto current = current_version(layout);
  if (current && compare_versions(version, *current) <= 0) {
    remove_package(layout, version);
    return Applied::AlreadyCurrent;
  }
  auto text = read_file(layout.package_record(version));
  if (!text) return std::unexpected(fmt::format("no download of {} waits", version));
  auto release = release_from_json(*text);
  // The record must name the version it is filed under, or another release would be installed
  // under this one's name.
  if (!release || release->version != version) {
    remove_package(layout, version);
    return std::unexpected(fmt::format("the download record of {} is not valid", version));
  }
  auto package = layout.package_file(version);
  if (auto ok = verify_package(package, *release, public_key_hex); !ok) {
    // A package that fails now was changed after its download: it never runs.
    remove_package(layout, version);
    return std::unexpected(ok.error());
  }
  // A failed install keeps the download, so a later start can find it and try again.
  if (auto ok = install_version(layout, version, package); !ok) return std::unexpected(ok.error());
  remove_package(layout, version);
  return Applied::Installed;
}

// Works for a process that is not a child of this one, which waitpid could not wait for. The
// handle becomes readable when the process ends, so poll sleeps without a time limit until then.
Checked<void> wait_for_exit(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return {};
  }
  // No such process: it ended before the handle could be opened.
  if (errno == ESRCH) return {};
  // Kernels without process handles: look every 100 ms.
  while (::kill(pid, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {};
}

Checked<pid_t> start_detached(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> all{executable.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so that vector must not change from here until
  // the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, executable.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", executable.string(), std::strerror(rc)));
  return pid;
}

}  // namespace omvela::install
