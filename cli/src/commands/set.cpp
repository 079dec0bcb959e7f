/*
 * Turns one setting from the command line into a command for the unit, sends it and shows the
 * result. The unit's status is read first because the plan is made against it, and a refusal there
 * ends the flow before the command is sent. What is printed afterwards depends on the kind of
 * reply.
 */
#include "cli/src/commands/set.hpp"

#include "cli/src/commands/commands.hpp"
#include "cli/src/lib/delay.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/print/event_text.hpp"
#include "cli/src/print/output.hpp"
#include "cli/src/print/status_text.hpp"
#include "client/src/session/session.hpp"
#include "client/src/unit/request_checked.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace omvela::cli {
namespace {

// "on" and "off" in any case switch the delay; anything else is a delay to set.
Outcome<unit::SettingChange> delay_change(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 would be where char is signed. parse_delay is given the lowered text too, so "ON" switches
  // the delay and the letters of a delay value arrive in lower case.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "on") return unit::change::DelayActive{true};
  if (lower == "off") return unit::change::DelayActive{false};
  auto samples = parse_delay(lower);
  if (!samples) return fail(samples.error());
  return unit::change::Delay{*samples};
}

Outcome<unit::SettingChange> setting_change(const Setting& setting) {
  // The return type is spelled out because the branches return different types, which would
  // otherwise not deduce to one. Only the delay branch can give an error, since its text is still
  // unread at this point.
  return std::visit(
      [&](const auto& s) -> Outcome<unit::SettingChange> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, setting::Channel>) {
          return unit::change::Channel{s.channel};
        } else if constexpr (std::is_same_v<S, setting::Tpc>) {
          return unit::change::Tpc{s.value};
        } else if constexpr (std::is_same_v<S, setting::Delay>) {
          return delay_change(s.value);
        } else if constexpr (std::is_same_v<S, setting::Mute>) {
          return unit::change::Mute{to_bool(s.state)};
        } else if constexpr (std::is_same_v<S, setting::Zone>) {
          return unit::change::SetZone{to_zone(s.zone)};
        } else if constexpr (std::is_same_v<S, setting::RxAttenuator>) {
          return unit::change::RxAttenuator{to_bool(s.state)};
        } else {
          // The last branch takes whatever is left, so this check makes a newly added kind of
          // setting fail to compile instead of being sent as an auto-reboot change.
          static_assert(std::is_same_v<S, setting::AutoReboot>);
          return unit::change::AutoReboot{to_bool(s.state)};
        }
      },
      setting);
}

}  // namespace

// Works in two stages, and `force` reaches only the second: a delay that cannot be read is refused
// even when forced.
Outcome<SetPlan> plan_setting(const Setting& setting, const Status& status, bool force) {
  auto change = setting_change(setting);
  if (!change) return fail(std::move(change.error()));
  auto plan = unit::plan_setting(*change, status, force);
  if (!plan) return fail(Failure(plan.error()));
  return std::move(*plan);
}

Flow run_set(CommandContext& ctx, const SetArgs& args) {
  auto session = co_await connect_unit(ctx, args.target);
  if (!session) co_return fail(session.error());
  auto before = co_await session->read_status();
  if (!before) co_return fail(Failure(before.error()));
  // A successful read may still hold no status, and both the plan and the reply line below
  // dereference it.
  if (!before->status) co_return fail(Failure("no status from the unit"));
  auto plan = plan_setting(args.setting, *before->status, args.force);
  if (!plan) co_return fail(plan.error());
  // The note goes to standard error ahead of the command, which keeps standard output for results
  // alone.
  if (plan->linked_note) write_stderr(kLinkedNote);

  auto reply = co_await unit::request_checked(*session, plan->command);
  if (!reply) co_return fail(Failure(reply.error()));
  const std::string addr = endpoint_text(session->addr());
  // There are two layers here: `reply` itself tells whether the request failed, and the optional
  // inside it whether a message came back. An empty one is a success with nothing to show, so only
  // "sent" is printed.
  if (!*reply) {
    write_stdout(fmt::format("{}: sent\n", addr));
  } else if (std::holds_alternative<msg::Ready>(**reply)) {
    // A status answer: show the whole unit as it is now, settings read again.
    auto after = co_await session->read_status();
    if (!after) co_return fail(Failure(after.error()));
    print_unit_status(session->addr(), std::nullopt, session->hmi(), session->omvela(), session->protocol(), *after);
  } else {
    // Any other answer is shown as a single line, using the device type from the status read
    // before the change.
    write_stdout(fmt::format("{}: {}\n", addr, watch_line(**reply, before->status->device_type)));
  }
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
