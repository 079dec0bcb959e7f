#pragma once
// One line of text per message a unit sends, and the time stamp in front of each
// line that `watch` prints. Pure text: nothing here touches a session.
#include "client/src/model/model.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace omvela::cli {

// "on"/"off" for a known switch.
std::string_view on_off(bool on);

// The message as one line without a line end. `kind` is the unit's kind when its
// status is known: the temperature scale depends on it.
std::string watch_line(const UnitMessage& message, std::optional<DeviceType> kind);

// Seconds since the first call in this process, "{:>8.1}s". The first call reads 0.0.
std::string elapsed_stamp();

}  // namespace omvela::cli
