#include "cli/src/print/output.hpp"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

#include <sys/uio.h>
#include <unistd.h>

namespace omvela::cli {
namespace {

struct Output {
  std::mutex lock;
  std::optional<std::error_code> stdout_failed;
  std::function<void()> on_failure;
};

Output& output() {
  static Output out;
  return out;
}

// The reason for a failed write; a short write without one (a closed descriptor
// says nothing) still counts as an I/O error.
std::error_code last_error() {
  const int e = errno;
  return e ? std::error_code(e, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

// Every byte of the pieces to `fd`, however many calls it takes; false on a failure
// (errno says why) or on a descriptor that takes nothing.
bool write_all(int fd, std::vector<iovec>& pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const ssize_t n = ::writev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto left = static_cast<std::size_t>(n);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return true;
}

}  // namespace

void write_stdout(std::span<const std::string_view> parts) {
  std::function<void()> notify;
  {
    std::lock_guard guard(output().lock);
    if (output().stdout_failed) return;
    errno = 0;
    bool written = std::fflush(stdout) == 0;
    std::vector<iovec> pieces;
    pieces.reserve(std::min<std::size_t>(parts.size(), IOV_MAX));
    for (std::size_t next = 0; written && next < parts.size();) {
      pieces.clear();
      for (; next < parts.size() && pieces.size() < IOV_MAX; ++next) {
        if (!parts[next].empty()) pieces.push_back(iovec{const_cast<char*>(parts[next].data()), parts[next].size()});
      }
      written = write_all(::fileno(stdout), pieces);
    }
    if (!written) {
      output().stdout_failed = last_error();
      notify = output().on_failure;
    }
  }
  if (notify) notify();
}

void write_stdout(std::string_view text) { write_stdout(std::span(&text, 1)); }

void write_stderr(std::string_view text) {
  // Nowhere is left to report a failure of the error stream itself.
  std::lock_guard guard(output().lock);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::error_code> stdout_failure() {
  std::lock_guard guard(output().lock);
  return output().stdout_failed;
}

void on_stdout_failure(std::function<void()> handler) {
  std::lock_guard guard(output().lock);
  output().on_failure = std::move(handler);
}

}  // namespace omvela::cli
