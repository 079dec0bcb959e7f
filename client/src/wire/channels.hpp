#pragma once
// Which of the nine 5 GHz channels a unit may use in its regulatory zone, and with
// what transmit power control range. Fixed data: nothing here talks to a unit.
#include "client/src/model/model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace omvela {

struct TpcRange {
  std::int8_t lowest = 0;
  std::int8_t highest = 0;
  bool operator==(const TpcRange&) const = default;
};

struct ChannelInfo {
  std::uint8_t channel = 0;
  bool allowed = false;
  std::optional<std::string_view> note;  // static text
  std::optional<TpcRange> tpc;           // absent: TPC cannot be set on this channel
  bool operator==(const ChannelInfo&) const = default;
};

inline constexpr std::size_t kPlanChannels = 9;
using ChannelPlan = std::array<ChannelInfo, kPlanChannels>;

// The zone's plan: channels 36, 40, 44, 48, 149, 153, 157, 161, 165 in that order.
// Only the zone's kind matters, never the code an Other zone carries.
ChannelPlan zone_channels(Zone zone);

// The channel's row in the zone's plan, or nothing when it is not one of the nine.
std::optional<ChannelInfo> find_channel(Zone zone, std::uint8_t channel);

// True for the nine channels of every plan, whatever the zone.
bool is_valid_channel(std::uint8_t channel);

}  // namespace omvela
