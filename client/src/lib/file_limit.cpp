/*
 * Reads and raises the process's RLIMIT_NOFILE pair, and turns descriptor failures into occasional
 * warnings. `warn_shortage` passes a failure to one static ShortageWarnings shared by its callers,
 * whose `note` asks a RepeatLimit under a mutex and builds the text only when a line is due.
 */
#include "client/src/lib/file_limit.hpp"

#include "client/src/lib/log.hpp"

#include <fmt/format.h>

#include <sys/resource.h>

#include <system_error>

namespace omvela::file_limit {

namespace {

Limits limits_of(const rlimit& r) { return Limits{static_cast<std::uint64_t>(r.rlim_cur), static_cast<std::uint64_t>(r.rlim_max)}; }

}  // namespace

std::optional<Limits> limits() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
  return limits_of(r);
}

std::optional<Limits> raise_soft_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
  if (r.rlim_cur != r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    // `r` changes only when the call succeeds, so a refusal still reports the old pair.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  return limits_of(r);
}

bool exhausted(const Error& e) {
  const std::error_code* ec = e.io_error();
  return ec && (*ec == std::errc::too_many_files_open || *ec == std::errc::too_many_files_open_in_system);
}

std::string shortage_reason() {
  auto now = limits();
  if (!now) return "no file descriptor left";
  return fmt::format("no file descriptor left (open-file limit {})", now->soft);
}

std::optional<std::string> ShortageWarnings::note(std::string_view what, Clock::time_point now) {
  RepeatLimit::Verdict verdict;
  {
    // The lock covers only the counting; the text is formatted, and the limit read again, after it
    // is released.
    std::lock_guard lock(mutex_);
    verdict = limit_.admit(now);
  }
  if (!verdict.write) return std::nullopt;
  const std::uint64_t held = verdict.left_out;
  auto text = fmt::format("{}: {}", what, shortage_reason());
  // With a quiet time of one minute, failures at 0, 20, 40 and 60 s give warnings at 0 and 60, the
  // second saying 2 more.
  if (held > 0) text += fmt::format("; {} more failed the same way since the last warning", held);
  return text;
}

void warn_shortage(std::string_view target, std::string_view what) {
  static ShortageWarnings warnings(std::chrono::minutes(1));
  if (auto text = warnings.note(what, ShortageWarnings::Clock::now())) log::warn(target, "{}", *text);
}

}  // namespace omvela::file_limit
