#include "client/src/unit/request_checked.hpp"

#include "client/src/unit/setting.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace omvela::unit {
namespace {

std::string_view on_off(bool on) { return on ? "on" : "off"; }

// The zone as the unit reports it: "zone USA", "zone 7".
std::string zone_words(Zone zone) {
  return zone.kind() == Zone::Kind::Other ? fmt::format("zone {}", zone.code()) : fmt::format("zone {}", zone);
}

std::optional<std::string> report(bool agrees, const std::string& what) {
  if (agrees) return std::nullopt;
  return "the unit reports " + what;
}

// The delay an answer reports: a delay message, or a status record that carries one.
std::optional<Delay> reported_delay(const UnitMessage& answer) {
  if (auto* m = std::get_if<msg::Delay>(&answer)) return m->delay;
  if (auto* m = std::get_if<msg::Ready>(&answer)) return m->status.delay;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> reported_otherwise(const Command& sent, const UnitMessage& answer) {
  switch (sent.kind) {
    case CommandKind::Mute:
      if (auto* m = std::get_if<msg::Mute>(&answer)) return report(m->on == sent.flag, fmt::format("mute {}", on_off(m->on)));
      break;
    case CommandKind::SetChannel:
      if (auto* m = std::get_if<msg::Channel>(&answer))
        return report(m->channel == sent.number, fmt::format("channel {}", m->channel));
      break;
    case CommandKind::SetTpc:
      if (auto* m = std::get_if<msg::Tpc>(&answer)) return report(m->value == sent.tpc, fmt::format("TPC {}", m->value));
      break;
    case CommandKind::SetZone:
      if (auto* m = std::get_if<msg::Zone>(&answer)) return report(m->zone == sent.zone, zone_words(m->zone));
      break;
    case CommandKind::SetRxAttenuator:
      if (auto* m = std::get_if<msg::RxAttenuator>(&answer))
        return report(m->on == sent.flag, fmt::format("RX attenuator {}", on_off(m->on)));
      break;
    case CommandKind::SetAutoReboot:
      if (auto* m = std::get_if<msg::AutoReboot>(&answer))
        return report(m->on == sent.flag, fmt::format("auto reboot {}", on_off(m->on)));
      break;
    case CommandKind::SetDelayActive:
      // Answered by a delay message, or by a status record that may carry the delay.
      if (auto delay = reported_delay(answer))
        return report(delay->active == sent.flag, fmt::format("delay {}", on_off(delay->active)));
      break;
    case CommandKind::SetDelay:
      // Only the count is held to the request: the unit switches the delay on or off
      // by itself as the count is zero or not.
      if (auto delay = reported_delay(answer))
        return report(delay->samples == delay_stored(sent.number), fmt::format("a delay of {}", *delay));
      break;
    // The other commands ask for no value the answer could contradict.
    default: break;
  }
  return std::nullopt;
}

std::uint32_t delay_stored(std::uint32_t asked) { return std::min(asked, kMaxDelaySamples); }

namespace {

Result<void> check(const Command& sent, const Reply& reply) {
  if (!reply) return fail(reply.error());
  if (*reply) {
    if (auto otherwise = reported_otherwise(sent, **reply)) return fail(Error::other(std::move(*otherwise)));
  }
  return {};
}

}  // namespace

boost::asio::awaitable<Reply> request_checked(const Session& session, Command command) {
  auto reply = co_await session.request(command);
  if (auto checked = check(command, reply); !checked) co_return fail(std::move(checked.error()));
  if (command.kind == CommandKind::SetDelay) {
    // The unit answers SetDelay with its status, which carries the delay only on a
    // linked receiver or repeater, and the status may be a late answer to an earlier
    // command: the delay it stored is read back.
    auto stored = co_await session.request(CommandKind::GetDelay);
    if (auto checked = check(command, stored); !checked) co_return fail(std::move(checked.error()));
  }
  co_return reply;
}

}  // namespace omvela::unit
