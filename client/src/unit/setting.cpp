/*
 * Turns a requested setting into the command to send, or into an error the user can read.
 * plan_setting picks the branch by the setting's type; channel, TPC and delay are checked first,
 * while the rest become commands directly. Nothing is sent here, and the checks are only as
 * current as the status passed in.
 */
#include "client/src/unit/setting.hpp"

#include "client/src/wire/channels.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace omvela::unit {
namespace {

// Transmit power a unit takes when its zone's plan does not narrow it.
constexpr int kTpcLowest = -3;
constexpr int kTpcHighest = 10;

bool is_receiving(const Status& status) {
  return status.device_type == DeviceType::Rx || status.device_type == DeviceType::Rp;
}

Result<SetPlan> plan_channel(std::uint8_t channel, const Status& status, bool force) {
  // Checked before `force` is looked at: forcing lifts the zone's ban on a channel, not the need
  // for a valid one.
  if (!is_valid_channel(channel)) {
    std::vector<int> valid;
    for (const ChannelInfo& info : zone_channels(Zone::None)) valid.push_back(info.channel);
    return fail(Error::other(fmt::format("channel {} is not one of [{}]", channel, fmt::join(valid, ", "))));
  }
  // A unit that reports no zone, or a channel the zone's plan does not list, passes unchecked.
  if (status.zone && !force) {
    const auto info = find_channel(*status.zone, channel);
    if (info && !info->allowed) {
      return fail(Error::other(
          fmt::format("channel {} is not allowed in zone {} (use --force to send it anyway)", channel, *status.zone)));
    }
  }
  // The second field is true only for a linked receiver or repeater; the other plans leave it at
  // its default.
  return SetPlan{Command::set_channel(channel), is_receiving(status) && status.link == LinkState::Linked};
}

Result<SetPlan> plan_tpc(std::int8_t value, const Status& status, bool force) {
  // Holds even with `force`. Repeaters go on, although is_receiving counts them with the
  // receivers.
  if (status.device_type == DeviceType::Rx) {
    return fail(Error::other("only transmitters and repeaters have a TPC setting"));
  }
  if (!force) {
    if (value < kTpcLowest || value > kTpcHighest) {
      return fail(Error::other(fmt::format("TPC must be between {} and {}", kTpcLowest, kTpcHighest)));
    }
    // The range that matters is the one of the channel the unit is on now.
    if (status.zone) {
      if (const auto info = find_channel(*status.zone, status.channel)) {
        if (!info->tpc) {
          return fail(Error::other(
              fmt::format("TPC is not available on channel {} in zone {}", status.channel, *status.zone)));
        }
        // Narrows the general range: if the plan allowed 0..5, a value of 7 would pass the check
        // against -3..10 and be refused here.
        if (value < info->tpc->lowest || value > info->tpc->highest) {
          return fail(Error::other(fmt::format("channel {} in zone {} allows TPC {}..{}", status.channel,
                                               *status.zone, info->tpc->lowest, info->tpc->highest)));
        }
      }
    }
  }
  return SetPlan{Command::set_tpc(value)};
}

Result<SetPlan> plan_delay(std::uint32_t samples) {
  // The longest delay itself is accepted, and `force` has no say. The message divides by 48
  // samples per millisecond, dropping any remainder.
  if (samples > kMaxDelaySamples) {
    return fail(Error::other(fmt::format("the maximum delay is {} ms", kMaxDelaySamples / 48)));
  }
  return SetPlan{Command::set_delay(samples)};
}

}  // namespace

Result<SetPlan> plan_setting(const SettingChange& setting, const Status& status, bool force) {
  return std::visit(
      [&](const auto& s) -> Result<SetPlan> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, change::Channel>) {
          return plan_channel(s.channel, status, force);
        } else if constexpr (std::is_same_v<S, change::Tpc>) {
          return plan_tpc(s.value, status, force);
        } else if constexpr (std::is_same_v<S, change::Delay>) {
          return plan_delay(s.samples);
        } else if constexpr (std::is_same_v<S, change::DelayActive>) {
          return SetPlan{Command::set_delay_active(s.on)};
        } else if constexpr (std::is_same_v<S, change::Mute>) {
          return SetPlan{Command::mute(s.on)};
        } else if constexpr (std::is_same_v<S, change::SetZone>) {
          return SetPlan{Command::set_zone(s.zone)};
        } else if constexpr (std::is_same_v<S, change::RxAttenuator>) {
          return SetPlan{Command::set_rx_attenuator(s.on)};
        } else {
          // A new kind of setting without a branch above stops the build here instead of going out
          // as an auto reboot command.
          static_assert(std::is_same_v<S, change::AutoReboot>);
          return SetPlan{Command::set_auto_reboot(s.on)};
        }
      },
      setting);
}

}  // namespace omvela::unit
