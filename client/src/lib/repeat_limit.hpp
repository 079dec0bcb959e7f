#pragma once
// A limit on one kind of warning from one source. A unit that streams bytes of no known
// message would otherwise have every read logged with its bytes: gigabytes a minute on
// standard output or standard error, enough to fill a disk. The first few warnings are
// written as they come; after that one an interval, counting what was left out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace omvela {

class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::size_t burst = 3;                              // written as they come
    Clock::duration interval = std::chrono::seconds(10);  // then one line per interval
  };
  struct Verdict {
    bool write = false;
    std::uint64_t left_out = 0;  // warnings left out before this one, to be said in its line
  };

  RepeatLimit() = default;
  explicit RepeatLimit(Options options) : options_(options) {}

  // One warning of the kind at `now`. A quiet spell of a whole interval lets a new
  // burst through.
  Verdict admit(Clock::time_point now);
  // Warnings left out since the last one written.
  std::uint64_t left_out() const { return left_out_; }

 private:
  Options options_;
  bool seen_ = false;
  Clock::time_point last_seen_{};
  Clock::time_point last_written_{};
  std::size_t in_burst_ = 0;
  std::uint64_t left_out_ = 0;
};

// What a written warning adds about the ones left out before it: "" or
// " (N more like it left out)".
std::string left_out_note(std::uint64_t left_out);

}  // namespace omvela
