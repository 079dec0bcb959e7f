#pragma once
// The headless shell: every event and every answer becomes one JSON object on one
// line of standard output, written and flushed in the order of the calls.
#include "gui/src/app/host.hpp"

#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace omvela::app {

class LineHost : public Host {
 public:
  explicit LineHost(std::FILE* out) : out_(out) {}

  std::expected<void, std::string> emit(std::string_view event, Json payload) override;
  // Flushes what was written and ends the process with the code at once.
  void exit(int code) override;

  // One answer owed to the call with this id.
  void owe();
  // `id`: the call's id as its line wrote it (JSON text).
  void answer(std::string_view id, Answer answer);
  // A line that was no call at all.
  void refuse_line(std::string_view why);
  // Waits until every owed answer was written, or `limit` passed; true when all were.
  bool wait_for_answers(std::chrono::milliseconds limit);

 private:
  // The line, with `id` (JSON text) put first when it is given.
  bool write_line(const Json& line, std::string_view id = {});

  std::FILE* out_;
  std::mutex write_mutex_;
  std::mutex owed_mutex_;
  std::condition_variable all_answered_;
  std::size_t owed_ = 0;
};

}  // namespace omvela::app
