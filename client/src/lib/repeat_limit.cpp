/*
 * Decides for each warning whether it is written or only counted.
 */
#include "client/src/lib/repeat_limit.hpp"

#include <fmt/format.h>

#include <utility>

namespace omvela {

RepeatLimit::Verdict RepeatLimit::admit(Clock::time_point now) {
  // Measured before `last_seen_` moves. Refused warnings move it too, so a steady stream never
  // counts as quiet.
  const bool quiet = seen_ && now - last_seen_ >= options_.interval;
  seen_ = true;
  last_seen_ = now;
  if (quiet) in_burst_ = 0;
  // With burst 3 and interval 10 s, warnings each second from 0 are written at 0, 1, 2 and then
  // 12, with 9 left out.
  if (in_burst_ < options_.burst || now - last_written_ >= options_.interval) {
    if (in_burst_ < options_.burst) ++in_burst_;
    last_written_ = now;
    return {true, std::exchange(left_out_, 0)};
  }
  ++left_out_;
  return {false, 0};
}

std::string left_out_note(std::uint64_t left_out) {
  return left_out == 0 ? std::string() : fmt::format(" ({} more like it left out)", left_out);
}

}  // namespace omvela
