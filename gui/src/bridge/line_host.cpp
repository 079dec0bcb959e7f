/*
 * Turns events, answers and refusals into JSON lines through `write_line`, whose mutex keeps lines
 * from different threads whole. A second mutex guards the count of owed answers, which `owe` must
 * raise before `answer` lowers it.
 */
#include "gui/src/bridge/line_host.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace omvela::app {

bool LineHost::write_line(const Json& line, std::string_view id) {
  // Texts from units and modules may hold bytes that are not UTF-8: replaced, not refused.
  auto text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Splices the id in as raw text, dropping the object's own brace: {"ok":1} with id 7 becomes
  // {"id":7,"ok":1}. An empty object would leave a stray comma.
  if (!id.empty()) text = fmt::format(R"({{"id":{},{})", id, std::string_view(text).substr(1));
  text += '\n';
  std::lock_guard lock(write_mutex_);
  bool written = std::fwrite(text.data(), 1, text.size(), out_) == text.size();
  return std::fflush(out_) == 0 && written;
}

std::expected<void, std::string> LineHost::emit(std::string_view event, Json payload) {
  Json line;
  line["event"] = event;
  line["payload"] = std::move(payload);
  if (!write_line(line)) return std::unexpected("standard output is closed");
  return {};
}

void LineHost::exit(int code) {
  // Held until the process ends, so no other thread can start a line that would be cut off.
  std::lock_guard lock(write_mutex_);
  std::fflush(out_);
  std::_Exit(code);
}

void LineHost::owe() {
  std::lock_guard lock(owed_mutex_);
  ++owed_;
}

void LineHost::answer(std::string_view id, Answer answer) {
  Json line;
  if (answer) {
    line["ok"] = std::move(*answer);
  } else {
    line["error"] = std::move(answer.error());
  }
  write_line(line, id);
  // Counted down only after the write, so a waiter that sees zero knows the last line went out
  // first.
  std::lock_guard lock(owed_mutex_);
  if (--owed_ == 0) all_answered_.notify_all();
}

void LineHost::refuse_line(std::string_view why) {
  Json line;
  line["id"] = nullptr;
  line["error"] = why;
  write_line(line);
}

bool LineHost::wait_for_answers(std::chrono::milliseconds limit) {
  std::unique_lock lock(owed_mutex_);
  return all_answered_.wait_for(lock, limit, [this] { return owed_ == 0; });
}

}  // namespace omvela::app
