/*
 * Turns the unit model's values into text and holds a few rules about commands and temperatures.
 * Two kinds of text are made: to_string gives the wording for people ("linking mode"), to_debug
 * the code's own names with nested fields ("Linking"). The debug forms build on one another: a
 * message prints its payload through that type's to_debug, and a status record does the same for
 * its fields, so a change to one small form shows in the larger ones. Apart from these texts, a
 * command's kind decides its name, the lowest protocol it needs and which payload field counts.
 * Nothing here keeps state between calls.
 */
#include "client/src/model/model.hpp"

#include <fmt/format.h>

namespace omvela {
namespace {

// Prints an optional field: "None" when empty, otherwise the value inside "Some(...)". The type is
// chosen at compile time, so only types that are neither bool nor integer need a to_debug
// overload. A temperature of 25 gives "Some(25)", a zone gives "Some(Usa)".
std::string opt_debug(const auto& value) {
  if (!value) return "None";
  // Tested before the integer branch because bool counts as an integral type too and would be
  // taken there.
  if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, bool>) return *value ? "Some(true)" : "Some(false)";
  else if constexpr (std::is_integral_v<std::decay_t<decltype(*value)>>) return fmt::format("Some({})", *value);
  else return fmt::format("Some({})", to_debug(*value));
}

const char* b(bool v) { return v ? "true" : "false"; }

}  // namespace

std::string to_string(Protocol p) {
  switch (p) {
    case Protocol::V1: return "1";
    case Protocol::V2_0: return "2.0";
    case Protocol::V2_1: return "2.1";
    case Protocol::V3_0: return "3.0";
    case Protocol::V4_0: return "4.0";
  }
  // Reached only by a number that is none of the enumerators, as a cast can make. The switch has
  // no default label, so compilers that warn about unhandled enumerators can point at a newly
  // added one; the other enum switches that end in "?" work the same way.
  return "?";
}

std::string to_debug(Protocol p) {
  switch (p) {
    case Protocol::V1: return "V1";
    case Protocol::V2_0: return "V2_0";
    case Protocol::V2_1: return "V2_1";
    case Protocol::V3_0: return "V3_0";
    case Protocol::V4_0: return "V4_0";
  }
  return "?";
}

std::string to_string(Version v) { return fmt::format("{}.{}", v.major, v.minor); }
// Doubled braces are fmt's escape for one literal brace.
std::string to_debug(Version v) { return fmt::format("Version {{ major: {}, minor: {} }}", v.major, v.minor); }

std::string to_string(DeviceType t) {
  switch (t) {
    case DeviceType::Tx: return "TX";
    case DeviceType::Rx: return "RX";
    case DeviceType::Rp: return "RP";
  }
  return "?";
}

std::string to_debug(DeviceType t) {
  switch (t) {
    case DeviceType::Tx: return "Tx";
    case DeviceType::Rx: return "Rx";
    case DeviceType::Rp: return "Rp";
  }
  return "?";
}

std::string to_string(LinkState s) {
  switch (s) {
    case LinkState::NoLink: return "not linked";
    case LinkState::Linked: return "linked";
    case LinkState::Linking: return "linking mode";
  }
  return "?";
}

std::string to_debug(LinkState s) {
  switch (s) {
    case LinkState::NoLink: return "NoLink";
    case LinkState::Linked: return "Linked";
    case LinkState::Linking: return "Linking";
  }
  return "?";
}

// Goes by the kind, not the code: Zone::from_code(3) prints "Europe (unlicensed)", while
// Zone::other(3) has kind Other and prints "zone 3".
std::string to_string(Zone z) {
  switch (z.kind()) {
    case Zone::Kind::None: return "none";
    case Zone::Kind::Usa: return "USA";
    case Zone::Kind::Canada: return "Canada";
    case Zone::Kind::EuropeUnlicensed: return "Europe (unlicensed)";
    case Zone::Kind::EuropeLicensed: return "Europe (licensed)";
    case Zone::Kind::Other: return fmt::format("zone {}", z.code());
  }
  return "?";
}

std::string to_debug(Zone z) {
  switch (z.kind()) {
    case Zone::Kind::None: return "None";
    case Zone::Kind::Usa: return "Usa";
    case Zone::Kind::Canada: return "Canada";
    case Zone::Kind::EuropeUnlicensed: return "EuropeUnlicensed";
    case Zone::Kind::EuropeLicensed: return "EuropeLicensed";
    case Zone::Kind::Other: return fmt::format("Other({})", z.code());
  }
  return "?";
}

std::string to_string(Interface i) {
  switch (i) {
    case Interface::Analog: return "Analog";
    case Interface::Aes: return "AES3";
    case Interface::Dante: return "Dante";
    case Interface::Unknown: return "unknown";
  }
  return "?";
}

std::string to_debug(Interface i) {
  switch (i) {
    case Interface::Analog: return "Analog";
    case Interface::Aes: return "Aes";
    case Interface::Dante: return "Dante";
    case Interface::Unknown: return "Unknown";
  }
  return "?";
}

// The percent field is read for kind Percent alone; in the other kinds it carries no meaning and
// must not reach the text.
std::string to_string(Power p) {
  switch (p.kind) {
    case Power::Kind::Percent: return fmt::format("{}%", p.percent);
    case Power::Kind::ExternalPower: return "external power";
    case Power::Kind::Unknown: return "unknown";
  }
  return "?";
}

std::string to_debug(Power p) {
  switch (p.kind) {
    case Power::Kind::Percent: return fmt::format("Percent({})", p.percent);
    case Power::Kind::ExternalPower: return "ExternalPower";
    case Power::Kind::Unknown: return "Unknown";
  }
  return "?";
}

std::string to_string(const Battery& bat) {
  return bat.charging ? to_string(bat.level) + " (charging)" : to_string(bat.level);
}

std::string to_debug(const Battery& bat) {
  return fmt::format("Battery {{ level: {}, charging: {} }}", to_debug(bat.level), b(bat.charging));
}

// An inactive delay still shows its set length, with the mark added: 4800 samples are 4800 * 1000
// / 48000 = 100 ms, so "100.00 ms (4800 samples) [off]".
std::string to_string(const Delay& d) {
  return fmt::format("{:.2f} ms ({} samples){}", d.millis(), d.samples, d.active ? "" : " [off]");
}

std::string to_debug(const Delay& d) {
  return fmt::format("Delay {{ samples: {}, active: {} }}", d.samples, b(d.active));
}

std::string to_string(Loss l) {
  switch (l) {
    case Loss::None: return "none";
    case Loss::Medium: return "medium";
    case Loss::High: return "high";
  }
  return "?";
}

std::string to_debug(Loss l) {
  switch (l) {
    case Loss::None: return "None";
    case Loss::Medium: return "Medium";
    case Loss::High: return "High";
  }
  return "?";
}

// The level is printed as it came, without clamping to 55. The loss is named only when there is
// some: level 42 gives "42/55" without loss and "42/55 (high loss)" with Loss::High.
std::string to_string(const Signal& s) {
  if (s.loss == Loss::None) return fmt::format("{}/55", s.level);
  return fmt::format("{}/55 ({} loss)", s.level, to_string(s.loss));
}

std::string to_debug(const Signal& s) {
  return fmt::format("Signal {{ level: {}, loss: {} }}", s.level, to_debug(s.loss));
}

std::string to_string(const LinkMac& m) {
  const auto& x = m.bytes;
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", x[0], x[1], x[2], x[3], x[4], x[5]);
}

// Bytes are decimal here, unlike the hex of to_string: 00:80:A3:12:34:56 becomes "LinkMac([0, 128,
// 163, 18, 52, 86])".
std::string to_debug(const LinkMac& m) {
  const auto& x = m.bytes;
  return fmt::format("LinkMac([{}, {}, {}, {}, {}, {}])", x[0], x[1], x[2], x[3], x[4], x[5]);
}

std::string to_string(TemperatureClass c) {
  switch (c) {
    case TemperatureClass::Cold: return "cold";
    case TemperatureClass::Normal: return "normal";
    case TemperatureClass::Hot: return "hot";
  }
  return "?";
}

std::string to_debug(TemperatureClass c) {
  switch (c) {
    case TemperatureClass::Cold: return "Cold";
    case TemperatureClass::Normal: return "Normal";
    case TemperatureClass::Hot: return "Hot";
  }
  return "?";
}

// Both limits belong to Normal. A repeater is Normal from -104 to 1429, the other device types
// from 1 to 2039, so raw 1500 is Hot for a repeater but Normal for a receiver, and raw 0 is Normal
// for a repeater but Cold for a receiver.
TemperatureClass classify(std::int16_t raw, DeviceType kind) {
  const int cold_below = kind == DeviceType::Rp ? -104 : 1;
  const int hot_above = kind == DeviceType::Rp ? 1429 : 2039;
  if (raw < cold_below) return TemperatureClass::Cold;
  if (raw > hot_above) return TemperatureClass::Hot;
  return TemperatureClass::Normal;
}

std::string_view name_of(CommandKind k) {
  // Indexed by the enumerator's number, so the order must match CommandKind exactly: GetReady is
  // 0, Reboot is 23. A name too many does not compile, but a missing one leaves an empty text at
  // the end, and swapped names go unnoticed.
  static constexpr std::string_view names[kCommandKinds] = {
      "GetReady", "GetBattery", "GetDelay", "GetSignal", "GetLinkMac", "GetTpc", "GetMute", "GetZone",
      "GetRxAttenuator", "GetAutoReboot", "SetDelayActive", "SetDelay", "SetAutoSignal", "Mute", "SetZone",
      "SetChannel", "SetTpc", "SetRxAttenuator", "SetAutoReboot", "Identify", "Unlink", "ToggleLinking",
      "ToggleQuenzo", "Reboot",
  };
  auto i = static_cast<std::size_t>(k);
  return i < std::size(names) ? names[i] : "?";
}

// A kind not listed falls to V1, which every protocol satisfies, so a new command that needs a
// later dialect has to be added here.
Protocol Command::needs() const {
  switch (kind) {
    case CommandKind::GetMute:
    case CommandKind::GetZone:
    case CommandKind::Mute:
    case CommandKind::SetZone: return Protocol::V2_0;
    case CommandKind::GetRxAttenuator:
    case CommandKind::SetRxAttenuator: return Protocol::V2_1;
    case CommandKind::GetAutoReboot:
    case CommandKind::SetAutoReboot: return Protocol::V4_0;
    default: return Protocol::V1;
  }
}

// Compares only the payload field that the kind uses; values left in the others do not count. Two
// SetDelay commands of 480 samples are equal even if their flags differ, and two Reboot commands
// are always equal. A new kind with a payload needs a case here, or the default would call any two
// of them equal.
bool Command::operator==(const Command& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case CommandKind::SetDelayActive:
    case CommandKind::SetAutoSignal:
    case CommandKind::Mute:
    case CommandKind::SetRxAttenuator:
    case CommandKind::SetAutoReboot: return flag == o.flag;
    case CommandKind::SetDelay:
    case CommandKind::SetChannel: return number == o.number;
    case CommandKind::SetTpc: return tpc == o.tpc;
    case CommandKind::SetZone: return zone == o.zone;
    default: return true;
  }
}

// Groups the kinds by payload field just as operator== does, so equal commands print alike. Keep
// the two switches in step when a kind gains a payload.
std::string to_debug(const Command& c) {
  auto name = name_of(c.kind);
  switch (c.kind) {
    case CommandKind::SetDelayActive:
    case CommandKind::SetAutoSignal:
    case CommandKind::Mute:
    case CommandKind::SetRxAttenuator:
    case CommandKind::SetAutoReboot: return fmt::format("{}({})", name, b(c.flag));
    case CommandKind::SetDelay:
    case CommandKind::SetChannel: return fmt::format("{}({})", name, c.number);
    case CommandKind::SetTpc: return fmt::format("{}({})", name, c.tpc);
    case CommandKind::SetZone: return fmt::format("{}({})", name, to_debug(c.zone));
    default: return std::string(name);
  }
}

std::string to_debug(const Status& s) {
  // The arguments must follow the order of the labels: several share a type, so a swap would
  // compile and print values under the wrong names.
  return fmt::format(
      "Status {{ channel: {}, device_type: {}, link: {}, quenzo: {}, interface: {}, interface_connected: {}, "
      "battery: {}, mute: {}, zone: {}, rx_attenuator: {}, auto_reboot: {}, delay: {} }}",
      s.channel, to_debug(s.device_type), to_debug(s.link), b(s.quenzo), to_debug(s.interface),
      b(s.interface_connected), to_debug(s.battery), opt_debug(s.mute), opt_debug(s.zone),
      opt_debug(s.rx_attenuator), opt_debug(s.auto_reboot), opt_debug(s.delay));
}

std::string to_debug(const UnitMessage& m) {
  // One overload for each alternative of UnitMessage; std::visit does not compile if one lacks a
  // match, so a new message type must be given its text here.
  struct Visitor {
    std::string operator()(const msg::Ready& x) const { return fmt::format("Ready({})", to_debug(x.status)); }
    std::string operator()(const msg::Battery& x) const {
      return fmt::format("Battery {{ battery: {}, temperature: {} }}", to_debug(x.battery), opt_debug(x.temperature));
    }
    std::string operator()(const msg::LinkStatus& x) const { return fmt::format("LinkStatus({})", to_debug(x.state)); }
    std::string operator()(const msg::Delay& x) const { return fmt::format("Delay({})", to_debug(x.delay)); }
    std::string operator()(const msg::Signal& x) const {
      return fmt::format("Signal {{ tx: {}, rp: {} }}", to_debug(x.tx), to_debug(x.rp));
    }
    std::string operator()(const msg::Mute& x) const { return fmt::format("Mute({})", b(x.on)); }
    std::string operator()(const msg::Channel& x) const { return fmt::format("Channel({})", x.channel); }
    std::string operator()(const msg::Zone& x) const { return fmt::format("Zone({})", to_debug(x.zone)); }
    std::string operator()(const msg::LinkMac& x) const { return fmt::format("LinkMac({})", to_debug(x.mac)); }
    std::string operator()(const msg::Tpc& x) const { return fmt::format("Tpc({})", x.value); }
    std::string operator()(const msg::RxAttenuator& x) const { return fmt::format("RxAttenuator({})", b(x.on)); }
    std::string operator()(const msg::InterfaceConnected& x) const {
      return fmt::format("InterfaceConnected({})", b(x.connected));
    }
    std::string operator()(const msg::AutoReboot& x) const { return fmt::format("AutoReboot({})", b(x.on)); }
    // The bytes are written in decimal, id included: 0x0A 0xFF gives "Other([10, 255])", and no
    // bytes give "Other([])".
    std::string operator()(const msg::Other& x) const { return fmt::format("Other([{}])", fmt::join(x.bytes, ", ")); }
  };
  return std::visit(Visitor{}, m);
}

}  // namespace omvela
