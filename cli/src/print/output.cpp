#include "cli/src/print/output.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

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

}  // namespace

void write_stdout(std::string_view text) {
  std::function<void()> notify;
  {
    std::lock_guard guard(output().lock);
    if (output().stdout_failed) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      output().stdout_failed = last_error();
      notify = output().on_failure;
    }
  }
  if (notify) notify();
}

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
