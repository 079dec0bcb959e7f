#pragma once
// What `set` sends for one setting: decided from the unit's status before anything
// goes out, so a refused value never reaches the unit.
#include "cli/src/lib/args.hpp"
#include "client/src/lib/error.hpp"
#include "client/src/model/model.hpp"
#include "client/src/unit/setting.hpp"

namespace omvela::cli {

using unit::kLinkedNote;
using unit::kMaxDelaySamples;
using unit::SetPlan;

// Reads the setting's words and delay text, then checks the value against the unit
// (see unit::plan_setting). `force` skips only the plan checks and the TPC range.
Outcome<SetPlan> plan_setting(const Setting& setting, const Status& status, bool force);

}  // namespace omvela::cli
