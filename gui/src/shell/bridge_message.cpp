/*
 * Translates between the JSON texts of the page bridge and typed values. Inbound,
 * `parse_page_message` checks one text and yields a command call, an attention request or a policy
 * report, or else the text of a refusal. Outbound, `answer_envelope` wraps a command's result,
 * while `event_entry` makes one pair that `EventBatch` joins with others until `take` closes the
 * array. Only the batch keeps state between calls, and it has no lock, so threads sharing one must
 * serialise their access.
 */
#include "gui/src/shell/bridge_message.hpp"

#include "gui/src/records/json_depth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace omvela::shell {
namespace {

constexpr std::array<std::string_view, 16> kPageCommands = {
    "apply",       "add_unit",   "remove_unit", "rename_unit",  "list_units",   "find_units",
    "link_units",  "start_demo", "stop_demo",   "wifi_status",  "wifi_scan",    "wifi_apply",
    "wifi_restart", "update_check", "update_status", "update_restart",
};

}  // namespace

bool is_page_command(std::string_view name) { return std::ranges::find(kPageCommands, name) != kPageCommands.end(); }

namespace {

std::expected<PageMessage, std::string> read_page_message(std::string_view text) {
  // The arguments are copied by recursion: a message nested past any the page writes is
  // refused before that.
  if (auto why = json_depth_refusal(text)) return std::unexpected("malformed bridge message: " + *why);
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // check refuses.
  auto message = app::Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected("malformed bridge message");
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return std::unexpected("malformed bridge message");

  if (*kind == "invoke") {
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::unexpected("malformed bridge message");
    auto name = cmd->get<std::string>();
    if (!is_page_command(name)) return std::unexpected(fmt::format("Command {} not found", name));
    app::Json args = app::Json::object();
    // Absent and null args both leave the empty object in place, so a command without arguments
    // still gets an object; an array or a string is refused.
    if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
      if (!found->is_object()) return std::unexpected(fmt::format("invalid args for command `{}`: not an object", name));
      args = *found;
    }
    return InvokeCall{std::move(name), std::move(args)};
  }
  if (*kind == "attention") {
    const auto level = message.find("level");
    // The type is tested before the value, so a level written as 1.0 or "1" is refused and the
    // later `get<int>` can only give 1 or 2.
    if (level == message.end() || !level->is_number_integer() || (*level != 1 && *level != 2))
      return std::unexpected("the attention kind is 1 (critical) or 2 (informational)");
    return AttentionCall{level->get<int>()};
  }
  if (*kind == "csp") {
    const auto what = message.find("text");
    return PolicyReport{what != message.end() && what->is_string() ? what->get<std::string>() : "(no detail)"};
  }
  return std::unexpected("malformed bridge message");
}

}  // namespace

// Turns anything thrown while reading into a refusal, since an exception leaving a noexcept
// function would end the program.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text) noexcept {
  try {
    return read_page_message(text);
  } catch (const std::exception&) {
    return std::unexpected("malformed bridge message");
  }
}

std::string answer_envelope(const app::Answer& answer) noexcept {
  try {
    app::Json envelope = app::Json::object();
    if (answer)
      envelope["ok"] = *answer;
    else
      envelope["error"] = answer.error();
    // Invalid UTF-8 from a unit's name must not break the page's answer.
    return envelope.dump(-1, ' ', false, app::Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return R"({"error":"internal error"})";
  }
}

std::string event_entry(std::string_view event, const app::Json& payload) {
  // Invalid UTF-8 from a unit's name must not keep the event from the page.
  constexpr auto replace = app::Json::error_handler_t::replace;
  std::string entry = "[";
  entry += app::Json(std::string(event)).dump(-1, ' ', false, replace);
  entry += ',';
  entry += payload.dump(-1, ' ', false, replace);
  entry += ']';
  return entry;
}

// The text stays without its closing bracket between calls. `entry` is appended unchecked, so it
// must be one complete JSON value, as `event_entry` returns.
void EventBatch::add(std::string_view entry) {
  text_ += count_ == 0 ? '[' : ',';
  text_ += entry;
  ++count_;
}

// After `["a",1]` and `["b",2]` were added the text is `[["a",1],["b",2]`, and the bracket
// appended here completes it; an empty batch gives `[]`.
std::string EventBatch::take() {
  std::string text = count_ == 0 ? std::string("[") : std::move(text_);
  text += ']';
  // A moved-from string has no specified content, so it is cleared before `add` appends to it
  // again.
  text_.clear();
  count_ = 0;
  return text;
}

}  // namespace omvela::shell
