#include "commands/set.hpp"

#include "commands/commands.hpp"
#include "lib/delay.hpp"
#include "lib/text.hpp"
#include "print/event_text.hpp"
#include "print/output.hpp"
#include "print/status_text.hpp"
#include "session/session.hpp"
#include "wire/channels.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

namespace omvela::cli {
namespace {

// Transmit power a unit takes when its zone's plan does not narrow it.
constexpr int kTpcLowest = -3;
constexpr int kTpcHighest = 10;

bool is_receiving(const Status& status) {
  return status.device_type == DeviceType::Rx || status.device_type == DeviceType::Rp;
}

Outcome<SetPlan> plan_channel(std::uint8_t channel, const Status& status, bool force) {
  if (!is_valid_channel(channel)) {
    std::vector<int> valid;
    for (const ChannelInfo& info : zone_channels(Zone::None)) valid.push_back(info.channel);
    return fail(Failure(fmt::format("channel {} is not one of [{}]", channel, fmt::join(valid, ", "))));
  }
  if (status.zone && !force) {
    const auto info = find_channel(*status.zone, channel);
    if (info && !info->allowed) {
      return fail(Failure(fmt::format("channel {} is not allowed in zone {} (use --force to send it anyway)", channel,
                                      *status.zone)));
    }
  }
  return SetPlan{Command::set_channel(channel), is_receiving(status) && status.link == LinkState::Linked};
}

Outcome<SetPlan> plan_tpc(std::int8_t value, const Status& status, bool force) {
  if (status.device_type == DeviceType::Rx) return fail(Failure("only transmitters and repeaters have a TPC setting"));
  if (!force) {
    if (value < kTpcLowest || value > kTpcHighest) {
      return fail(Failure(fmt::format("TPC must be between {} and {}", kTpcLowest, kTpcHighest)));
    }
    // The range that matters is the one of the channel the unit is on now.
    if (status.zone) {
      if (const auto info = find_channel(*status.zone, status.channel)) {
        if (!info->tpc) {
          return fail(Failure(fmt::format("TPC is not available on channel {} in zone {}", status.channel, *status.zone)));
        }
        if (value < info->tpc->lowest || value > info->tpc->highest) {
          return fail(Failure(fmt::format("channel {} in zone {} allows TPC {}..{}", status.channel, *status.zone,
                                          info->tpc->lowest, info->tpc->highest)));
        }
      }
    }
  }
  return SetPlan{Command::set_tpc(value)};
}

Outcome<SetPlan> plan_delay(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "on") return SetPlan{Command::set_delay_active(true)};
  if (lower == "off") return SetPlan{Command::set_delay_active(false)};
  auto samples = parse_delay(lower);
  if (!samples) return fail(samples.error());
  if (*samples > kMaxDelaySamples) {
    return fail(Failure(fmt::format("the maximum delay is {} ms", kMaxDelaySamples / 48)));
  }
  return SetPlan{Command::set_delay(*samples)};
}

}  // namespace

Outcome<SetPlan> plan_setting(const Setting& setting, const Status& status, bool force) {
  return std::visit(
      [&](const auto& s) -> Outcome<SetPlan> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, setting::Channel>) {
          return plan_channel(s.channel, status, force);
        } else if constexpr (std::is_same_v<S, setting::Tpc>) {
          return plan_tpc(s.value, status, force);
        } else if constexpr (std::is_same_v<S, setting::Delay>) {
          return plan_delay(s.value);
        } else if constexpr (std::is_same_v<S, setting::Mute>) {
          return SetPlan{Command::mute(to_bool(s.state))};
        } else if constexpr (std::is_same_v<S, setting::Zone>) {
          return SetPlan{Command::set_zone(to_zone(s.zone))};
        } else if constexpr (std::is_same_v<S, setting::RxAttenuator>) {
          return SetPlan{Command::set_rx_attenuator(to_bool(s.state))};
        } else {
          static_assert(std::is_same_v<S, setting::AutoReboot>);
          return SetPlan{Command::set_auto_reboot(to_bool(s.state))};
        }
      },
      setting);
}

Flow run_set(CommandContext& ctx, const SetArgs& args) {
  auto session = co_await connect_unit(ctx, args.target);
  if (!session) co_return fail(session.error());
  auto before = co_await session->read_status();
  if (!before) co_return fail(Failure(before.error()));
  if (!before->status) co_return fail(Failure("no status from the unit"));
  auto plan = plan_setting(args.setting, *before->status, args.force);
  if (!plan) co_return fail(plan.error());
  if (plan->linked_note) write_stderr(kLinkedNote);

  auto reply = co_await session->request(plan->command);
  if (!reply) co_return fail(Failure(reply.error()));
  const std::string addr = endpoint_text(session->addr());
  if (!*reply) {
    write_stdout(fmt::format("{}: sent\n", addr));
  } else if (std::holds_alternative<msg::Ready>(**reply)) {
    // A status answer: show the whole unit as it is now, settings read again.
    auto after = co_await session->read_status();
    if (!after) co_return fail(Failure(after.error()));
    print_unit_status(session->addr(), std::nullopt, session->hmi(), session->omvela(), session->protocol(), *after);
  } else {
    write_stdout(fmt::format("{}: {}\n", addr, watch_line(**reply, before->status->device_type)));
  }
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
