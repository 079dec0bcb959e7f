/*
 * Reads one setting change from JSON in two steps: the type text picks an `ActionKind`, then that
 * kind decides which value is accepted and whether it lands in `number` or `on`. The object and
 * array forms both end in `read_value`, so they share its value rules. The type is judged before
 * the value, and the first failure is returned at once.
 */
#include "gui/src/page_args/action.hpp"

#include <array>
#include <optional>

namespace omvela::app {

namespace {

// Indexed by the enum's number, so the order must match `ActionKind`: index 2 is "delay" and
// `Delay`. Too short a list would still compile, with empty texts at its end.
constexpr std::array<std::string_view, kActionKinds> kTypeTexts = {
    "channel", "tpc", "delay", "delayActive", "mute", "zone", "rxAttenuator", "autoReboot", "identify", "unlink",
    "linkingMode", "quenzo", "reboot",
};

const std::string& expected_types() {
  static const std::string text = one_of({kTypeTexts[0], kTypeTexts[1], kTypeTexts[2], kTypeTexts[3], kTypeTexts[4],
                                          kTypeTexts[5], kTypeTexts[6], kTypeTexts[7], kTypeTexts[8], kTypeTexts[9],
                                          kTypeTexts[10], kTypeTexts[11], kTypeTexts[12]});
  return text;
}

constexpr std::string_view kEnumName = "adjacently tagged enum Action";

// The match is exact, case included: "mute" is found at index 4 and becomes `Mute`, while "Mute"
// is an unknown variant.
Read<ActionKind> read_type(const Json& v) {
  if (!v.is_string()) {
    // An object would be the tag spelled out as a map; the page never sends one.
    return invalid_type(v, v.is_object() ? "a string" : "string or map");
  }
  const auto& text = v.get_ref<const std::string&>();
  for (int i = 0; i < kActionKinds; ++i)
    if (kTypeTexts[i] == text) return static_cast<ActionKind>(i);
  return unknown_variant(text, expected_types());
}

bool without_value(ActionKind k) {
  return k == ActionKind::Identify || k == ActionKind::Unlink || k == ActionKind::Reboot;
}

std::string_view variant_name(ActionKind k) {
  switch (k) {
    case ActionKind::Identify: return "unit variant Action::Identify";
    case ActionKind::Unlink: return "unit variant Action::Unlink";
    default: return "unit variant Action::Reboot";
  }
}

// The kind's value; `value` absent means the page sent none.
Read<Action> read_value(ActionKind kind, const Json* value) {
  Action a;
  a.kind = kind;
  // A null pointer means the key was absent, which differs from a JSON null: `Identify` accepts
  // both, `Channel` without a value is a missing field.
  if (!value) {
    if (without_value(kind)) return a;
    return missing_field("value");
  }
  const Json& v = *value;
  Read<std::int64_t> number;
  switch (kind) {
    case ActionKind::Channel:
    case ActionKind::Zone: number = read_integer(v, 0, 255, "u8"); break;
    case ActionKind::Tpc: number = read_integer(v, -128, 127, "i8"); break;
    case ActionKind::Delay: number = read_integer(v, 0, 4'294'967'295, "u32"); break;
    case ActionKind::Identify:
    case ActionKind::Unlink:
    case ActionKind::Reboot:
      if (!v.is_null()) return invalid_type(v, variant_name(kind));
      return a;
    // The on/off kinds land here. A new numeric kind needs its own case above, or it would be read
    // as a bool.
    default: {
      auto on = read_bool(v);
      if (!on) return std::unexpected(std::move(on.error()));
      a.on = *on;
      return a;
    }
  }
  if (!number) return std::unexpected(std::move(number.error()));
  a.number = *number;
  return a;
}

}  // namespace

std::string_view type_text(ActionKind k) { return kTypeTexts[static_cast<std::size_t>(k)]; }

Read<Action> read_action(const Json& v) {
  if (v.is_object()) {
    // Keys other than these two are ignored with their values, in any order.
    const auto type = v.find("type");
    if (type == v.end()) return missing_field("type");
    auto kind = read_type(*type);
    if (!kind) return std::unexpected(std::move(kind.error()));
    const auto value = v.find("value");
    return read_value(*kind, value == v.end() ? nullptr : &*value);
  }
  if (v.is_array()) {
    // The array form needs both elements even for kinds without a value: ["reboot"] is refused and
    // ["reboot", null] accepted, though {"type": "reboot"} passes.
    if (v.size() < 2) return invalid_length(v.size(), kEnumName);
    if (v.size() > 2) return invalid_length(v.size(), "fewer elements in array");
    auto kind = read_type(v[0]);
    if (!kind) return std::unexpected(std::move(kind.error()));
    return read_value(*kind, &v[1]);
  }
  return invalid_type(v, kEnumName);
}

}  // namespace omvela::app
