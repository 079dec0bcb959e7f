#pragma once
// What `set` sends for one setting: decided from the unit's status before anything
// goes out, so a refused value never reaches the unit.
#include "lib/args.hpp"
#include "lib/error.hpp"
#include "model/model.hpp"

namespace omvela::cli {

struct SetPlan {
  Command command;
  // A channel change on a linked receiver or repeater: it normally follows its
  // transmitter, so the user is told, but the change still goes out.
  bool linked_note = false;
};

inline constexpr std::string_view kLinkedNote =
    "note: this unit is linked; receivers normally follow their transmitter's channel\n";

// The largest delay a unit takes: 3000 ms at 48 kHz.
inline constexpr std::uint32_t kMaxDelaySamples = 144000;

// Checks the value against the unit's kind and its zone's channel plan and picks the
// command. `force` skips only the plan checks and the TPC range.
Outcome<SetPlan> plan_setting(const Setting& setting, const Status& status, bool force);

}  // namespace omvela::cli
