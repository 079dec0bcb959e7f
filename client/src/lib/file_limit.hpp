#pragma once
// The process's limit on open files. Every unit session, module request, simulated unit
// and connection to one holds a file descriptor, and the soft limit a desktop starts
// programs with (1024) ends a large system early: the units past it cannot be reached.
// Like a server, omvela raises its soft limit to the hard one at start, in both faces;
// it can, since no descriptor of it ever goes to select(). When descriptors still run
// out, the units that cannot be reached say why, and a warning says what to change.
#include "client/src/lib/error.hpp"
#include "client/src/lib/repeat_limit.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::file_limit {

struct Limits {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// The limits in force, or nothing when the system does not tell.
std::optional<Limits> limits();

// Raises the soft limit to the hard one; returns the limits in force afterwards (the
// old ones when the system refused), or nothing when it does not tell.
std::optional<Limits> raise_soft_limit();

// True when `e` says that the process, or the whole system, has no descriptor left.
bool exhausted(const Error& e);

// The reason given for such a failure, with the limit that was reached:
// "no file descriptor left (open-file limit 1024)".
std::string shortage_reason();

// Says when a shortage is worth a warning. Units that cannot be reached try again every
// few seconds, each time failing the same way: the first failure is told at once, the
// later ones at most once per `quiet`, counted, so a long shortage neither floods the
// log nor goes unmentioned. Any thread may note a failure.
class ShortageWarnings {
 public:
  using Clock = RepeatLimit::Clock;
  explicit ShortageWarnings(Clock::duration quiet) : limit_(RepeatLimit::Options{1, quiet}) {}

  // One failure for lack of descriptors, at `now`: the warning to log for `what` (such
  // as "cannot reach 10.0.0.5"), or nothing while the last one is recent.
  std::optional<std::string> note(std::string_view what, Clock::time_point now);

 private:
  std::mutex mutex_;
  RepeatLimit limit_;
};

// Notes one failure for lack of descriptors in the process's own ShortageWarnings (at
// most one warning a minute) and logs the warning, if one is due, at warn on `target`.
void warn_shortage(std::string_view target, std::string_view what);

}  // namespace omvela::file_limit
