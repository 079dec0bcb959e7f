/*
 * Tells whether a channel may be used in a zone, with what note and with what power range.
 * zone_channels and find_channel both take their rows from plan_row, so the full plan and a single
 * lookup agree. plan_row does not check that the channel exists; find_channel does that first.
 */
#include "client/src/wire/channels.hpp"

#include <algorithm>

namespace omvela {
namespace {

constexpr std::array<std::uint8_t, kPlanChannels> kChannels = {36, 40, 44, 48, 149, 153, 157, 161, 165};
constexpr TpcRange kFullTpc{-3, 10};
constexpr std::string_view kIndoor = "Indoor";
constexpr std::string_view kLimitedPower = "Limited Transmission Power available";

constexpr ChannelInfo row(std::uint8_t channel, bool allowed, std::optional<std::string_view> note = std::nullopt,
                          std::optional<TpcRange> tpc = std::nullopt) {
  return {channel, allowed, note, tpc};
}

ChannelInfo plan_row(Zone::Kind zone, std::uint8_t ch) {
  // Splits the list between 48 and 149.
  const bool upper_band = ch >= 149;
  switch (zone) {
    case Zone::Kind::Usa:
      if (ch == 36) return row(ch, false);
      // 40 is usable only at reduced power.
      if (ch == 40) return row(ch, true, kLimitedPower, TpcRange{-3, 0});
      // Reached by 44, 48 and the upper band.
      return row(ch, true, std::nullopt, kFullTpc);
    case Zone::Kind::Canada:
      if (upper_band) return row(ch, true, std::nullopt, kFullTpc);
      return row(ch, true, kIndoor);
    case Zone::Kind::EuropeUnlicensed:
    // Only the upper band is allowed, and without a power range.
    case Zone::Kind::EuropeLicensed: return row(ch, upper_band);
    case Zone::Kind::None:
    case Zone::Kind::Other: break;
  }
  // Zones without a plan allow no channel.
  return row(ch, false);
}

}  // namespace

ChannelPlan zone_channels(Zone zone) {
  ChannelPlan plan;
  for (std::size_t i = 0; i < kPlanChannels; ++i) plan[i] = plan_row(zone.kind(), kChannels[i]);
  return plan;
}

std::optional<ChannelInfo> find_channel(Zone zone, std::uint8_t channel) {
  if (!is_valid_channel(channel)) return std::nullopt;
  return plan_row(zone.kind(), channel);
}

bool is_valid_channel(std::uint8_t channel) { return std::ranges::find(kChannels, channel) != kChannels.end(); }

}  // namespace omvela
