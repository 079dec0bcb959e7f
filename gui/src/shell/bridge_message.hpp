#pragma once
// What the page sends through the bridge and what it gets back, as plain values: the
// window code only moves these texts between the page and the backend.
#include "gui/src/app/host.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace omvela::shell {

struct InvokeCall {
  std::string command;
  app::Json args;  // always an object
};
// Draw the user's attention to the window: 1 critical, 2 informational.
struct AttentionCall {
  int kind;
};
// The page's security policy refused something; the shell logs it.
struct PolicyReport {
  std::string text;
};
using PageMessage = std::variant<InvokeCall, AttentionCall, PolicyReport>;

// Reads one message as the bridge script writes it; the error is the text the page's
// promise is rejected with.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text) noexcept;

// The sixteen commands the page may call; nothing else exists behind the bridge.
bool is_page_command(std::string_view name);

// The answer as the bridge script reads it: {"ok": value} or {"error": "text"}.
std::string answer_envelope(const app::Answer& answer) noexcept;

// One backend event as the page's delivery function reads it: the JSON text of the
// pair [event, payload]. Throws only when it cannot allocate.
std::string event_entry(std::string_view event, const app::Json& payload);

// Events waiting for the page, handed over in one call as the JSON text of an array of
// entries, in the order they were added.
class EventBatch {
 public:
  void add(std::string_view entry);
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // The array's text; the batch is empty again.
  std::string take();

 private:
  std::string text_;
  std::size_t count_ = 0;
};

}  // namespace omvela::shell
