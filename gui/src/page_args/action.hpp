#pragma once
// The setting change the page sends with `apply`: {"type": ..., "value": ...}, or the
// same two as a two-element array. Read strictly: only the JSON type and the integer
// range are judged here; `apply` caps the delay and the region code itself.
#include "gui/src/page_args/refusal.hpp"

#include <cstdint>
#include <string_view>

namespace omvela::app {

enum class ActionKind : std::uint8_t {
  Channel, Tpc, Delay, DelayActive, Mute, Zone, RxAttenuator, AutoReboot, Identify, Unlink, LinkingMode, Quenzo,
  Reboot,
};
inline constexpr int kActionKinds = 13;

std::string_view type_text(ActionKind k);  // "channel", "delayActive", ...

struct Action {
  ActionKind kind = ActionKind::Identify;
  // Channel and Zone: 0-255; Tpc: -128 to 127; Delay: samples, 0 to 4,294,967,295.
  std::int64_t number = 0;
  // DelayActive, Mute, RxAttenuator, AutoReboot, LinkingMode, Quenzo.
  bool on = false;
  bool operator==(const Action&) const = default;
};

Read<Action> read_action(const Json& v);

}  // namespace omvela::app
