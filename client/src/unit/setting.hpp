#pragma once
// The checks a setting passes before it goes to a unit, decided from the unit's status
// so a refused value never reaches it: which kinds have the setting, what the zone's
// channel plan allows, the TPC range and the longest delay.
#include "client/src/lib/error.hpp"
#include "client/src/model/model.hpp"

#include <cstdint>
#include <string_view>
#include <variant>

namespace omvela::unit {

// The largest delay a unit takes: 3000 ms at 48 kHz.
inline constexpr std::uint32_t kMaxDelaySamples = 144000;

namespace change {
struct Channel { std::uint8_t channel = 0; };
struct Tpc { std::int8_t value = 0; };
struct Delay { std::uint32_t samples = 0; };
struct DelayActive { bool on = false; };
struct Mute { bool on = false; };
struct SetZone { Zone zone = Zone::None; };
struct RxAttenuator { bool on = false; };
struct AutoReboot { bool on = false; };
}  // namespace change

using SettingChange = std::variant<change::Channel, change::Tpc, change::Delay, change::DelayActive, change::Mute,
                                   change::SetZone, change::RxAttenuator, change::AutoReboot>;

struct SetPlan {
  Command command;
  // A channel change on a linked receiver or repeater: it normally follows its
  // transmitter, so the user is told, but the change still goes out.
  bool linked_note = false;
};

inline constexpr std::string_view kLinkedNote =
    "note: this unit is linked; receivers normally follow their transmitter's channel\n";

// Checks the value against the unit's kind and its zone's channel plan and picks the
// command. `force` skips only the plan checks and the TPC range.
Result<SetPlan> plan_setting(const SettingChange& setting, const Status& status, bool force);

}  // namespace omvela::unit
