#pragma once
// Tests that need what a process can change only for itself (its user, its mounts) run
// that part in a child process, which takes the change with it when it ends.
#include <fmt/format.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace omvela::testing {

// Runs `run` in a child process and gives back only the text it returns, or why the
// child could not run or did not end well ("fail: …").
inline std::string in_a_child(const std::function<std::string()>& run) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fmt::format("fail: no pipe: {}", std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) return fmt::format("fail: no child: {}", std::strerror(errno));
  if (child == 0) {
    const auto verdict = run();
    (void)!::write(pipe_fds[1], verdict.data(), verdict.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string verdict;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) verdict.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("fail: the child ended with {}", status);
  return verdict;
}

inline void write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
}

// Puts this process (a child of the test's) in a mount namespace of its own, as root or
// else inside a user namespace of its own, whose mounts never reach the machine's; then
// mounts a small tmpfs at `at`. Why it cannot here ("skip: …"), or nothing.
inline std::optional<std::string> mount_of_our_own(const char* at) {
  if (::unshare(CLONE_NEWNS) != 0) {
    const auto uid = ::getuid();
    const auto gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return fmt::format("skip: no mount namespace of the test's own: {}", std::strerror(errno));
    }
    write_proc_file("/proc/self/setgroups", "deny");
    write_proc_file("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid));
    write_proc_file("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid));
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fmt::format("skip: cannot keep the test's mounts to itself: {}", std::strerror(errno));
  }
  if (::mount("tmpfs", at, "tmpfs", 0, "size=64k") != 0) {
    return fmt::format("skip: cannot mount a tmpfs: {}", std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace omvela::testing
