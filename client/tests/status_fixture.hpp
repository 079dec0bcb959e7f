#pragma once
// A unit's status with only what the setting checks look at filled in.
#include "client/src/model/model.hpp"

#include <cstdint>
#include <optional>

namespace omvela::testing {

inline Status checked_status(DeviceType kind, std::optional<Zone> zone, std::uint8_t channel = 149,
                             LinkState link = LinkState::NoLink) {
  Status s;
  s.device_type = kind;
  s.zone = zone;
  s.channel = channel;
  s.link = link;
  return s;
}

}  // namespace omvela::testing
