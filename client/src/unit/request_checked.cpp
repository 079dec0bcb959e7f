#include "client/src/unit/request_checked.hpp"

#include <fmt/format.h>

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
    case CommandKind::SetDelayActive: {
      // Answered by a delay message, or by a status record that may carry the delay.
      std::optional<bool> active;
      if (auto* m = std::get_if<msg::Delay>(&answer)) active = m->delay.active;
      if (auto* m = std::get_if<msg::Ready>(&answer); m && m->status.delay) active = m->status.delay->active;
      if (active) return report(*active == sent.flag, fmt::format("delay {}", on_off(*active)));
      break;
    }
    // A delay the unit stores is read back by its callers; the other commands ask for
    // no value the answer could contradict.
    default: break;
  }
  return std::nullopt;
}

boost::asio::awaitable<Reply> request_checked(const Session& session, Command command) {
  auto reply = co_await session.request(command);
  if (reply && *reply) {
    if (auto otherwise = reported_otherwise(command, **reply)) co_return fail(Error::other(std::move(*otherwise)));
  }
  co_return reply;
}

}  // namespace omvela::unit
