#pragma once
// The value types every part of omvela uses to talk about a unit: the commands it
// can be sent, the messages it sends back, its status record and their text forms.
// Plain values: no resources, freely copied. Wire layouts live in wire/codec.
#include "client/src/lib/format.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace omvela {

// The control protocol dialects, ordered: rules compare by this order.
enum class Protocol : std::uint8_t { V1, V2_0, V2_1, V3_0, V4_0 };
std::string to_string(Protocol p);
std::string to_debug(Protocol p);

struct Version {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  auto operator<=>(const Version&) const = default;
};
std::string to_string(Version v);  // "2.1"
std::string to_debug(Version v);   // "Version { major: 2, minor: 1 }"

enum class DeviceType : std::uint8_t { Tx, Rx, Rp };
std::string to_string(DeviceType t);
std::string to_debug(DeviceType t);

enum class LinkState : std::uint8_t { NoLink, Linked, Linking };
std::string to_string(LinkState s);
std::string to_debug(LinkState s);

// The regulatory region. Codes 0 to 4 are the named zones; any other code is Other.
class Zone {
 public:
  enum class Kind : std::uint8_t { None, Usa, Canada, EuropeUnlicensed, EuropeLicensed, Other };

  constexpr Zone() = default;
  constexpr explicit Zone(Kind kind) : kind_(kind), code_(kind == Kind::Other ? 5 : static_cast<std::uint8_t>(kind)) {}
  static constexpr Zone other(std::uint8_t code) { return Zone(Kind::Other, code); }
  static constexpr Zone from_code(std::uint8_t code) {
    return code <= 4 ? Zone(static_cast<Kind>(code)) : Zone(Kind::Other, code);
  }

  constexpr Kind kind() const { return kind_; }
  constexpr std::uint8_t code() const { return code_; }
  constexpr bool operator==(const Zone&) const = default;

  static const Zone None, Usa, Canada, EuropeUnlicensed, EuropeLicensed;

 private:
  constexpr Zone(Kind kind, std::uint8_t code) : kind_(kind), code_(code) {}
  Kind kind_ = Kind::None;
  std::uint8_t code_ = 0;
};
inline constexpr Zone Zone::None{Zone::Kind::None};
inline constexpr Zone Zone::Usa{Zone::Kind::Usa};
inline constexpr Zone Zone::Canada{Zone::Kind::Canada};
inline constexpr Zone Zone::EuropeUnlicensed{Zone::Kind::EuropeUnlicensed};
inline constexpr Zone Zone::EuropeLicensed{Zone::Kind::EuropeLicensed};
std::string to_string(Zone z);  // "USA", "zone 7"
std::string to_debug(Zone z);   // "Usa", "Other(7)"

enum class Interface : std::uint8_t { Analog = 0, Aes = 1, Dante = 2, Unknown = 3 };
std::string to_string(Interface i);
std::string to_debug(Interface i);

struct Power {
  enum class Kind : std::uint8_t { Percent, ExternalPower, Unknown };
  Kind kind = Kind::Unknown;
  std::uint8_t percent = 0;  // meaningful for Percent only

  static constexpr Power of_percent(std::uint8_t p) { return {Kind::Percent, p}; }
  static constexpr Power external() { return {Kind::ExternalPower, 0}; }
  static constexpr Power unknown() { return {Kind::Unknown, 0}; }
  constexpr bool operator==(const Power& o) const {
    return kind == o.kind && (kind != Kind::Percent || percent == o.percent);
  }
};
std::string to_string(Power p);  // "87%", "external power", "unknown"
std::string to_debug(Power p);   // "Percent(87)"

struct Battery {
  Power level;
  bool charging = false;
  bool operator==(const Battery&) const = default;
};
std::string to_string(const Battery& b);  // "87% (charging)"
std::string to_debug(const Battery& b);

// Audio delay of a receiver or repeater, in samples at 48 kHz.
struct Delay {
  std::uint32_t samples = 0;
  bool active = false;
  double millis() const { return static_cast<double>(samples) * 1000.0 / 48000.0; }
  bool operator==(const Delay&) const = default;
};
std::string to_string(const Delay& d);  // "100.00 ms (4800 samples)" + " [off]"
std::string to_debug(const Delay& d);

enum class Loss : std::uint8_t { None, Medium, High };
std::string to_string(Loss l);
std::string to_debug(Loss l);

struct Signal {
  std::uint8_t level = 0;  // 0 to 55
  Loss loss = Loss::None;
  bool operator==(const Signal&) const = default;
};
std::string to_string(const Signal& s);  // "42/55 (high loss)"
std::string to_debug(const Signal& s);

// Radio address of the transmitter a unit is linked to, in wire order.
struct LinkMac {
  std::array<std::uint8_t, 6> bytes{};
  bool operator==(const LinkMac&) const = default;
};
std::string to_string(const LinkMac& m);  // "00:80:A3:12:34:56"
std::string to_debug(const LinkMac& m);

enum class TemperatureClass : std::uint8_t { Cold, Normal, Hot };
std::string to_string(TemperatureClass c);
std::string to_debug(TemperatureClass c);
// Repeaters report temperature on a scale of their own.
TemperatureClass classify(std::int16_t raw, DeviceType kind);

enum class CommandKind : std::uint8_t {
  GetReady, GetBattery, GetDelay, GetSignal, GetLinkMac, GetTpc, GetMute, GetZone,
  GetRxAttenuator, GetAutoReboot, SetDelayActive, SetDelay, SetAutoSignal, Mute, SetZone,
  SetChannel, SetTpc, SetRxAttenuator, SetAutoReboot, Identify, Unlink, ToggleLinking,
  ToggleQuenzo, Reboot,
};
inline constexpr int kCommandKinds = 24;

// One command to a unit: a kind and, for the Set* kinds and Mute, its payload.
struct Command {
  CommandKind kind = CommandKind::GetReady;
  bool flag = false;         // SetDelayActive, SetAutoSignal, Mute, SetRxAttenuator, SetAutoReboot
  std::uint32_t number = 0;  // SetDelay: samples; SetChannel: channel
  std::int8_t tpc = 0;       // SetTpc
  Zone zone;                 // SetZone

  constexpr Command() = default;
  constexpr Command(CommandKind k) : kind(k) {}  // NOLINT: payload-free commands read naturally

  static constexpr Command set_delay_active(bool on) { return with_flag(CommandKind::SetDelayActive, on); }
  static constexpr Command set_delay(std::uint32_t samples) {
    Command c(CommandKind::SetDelay);
    c.number = samples;
    return c;
  }
  static constexpr Command set_auto_signal(bool on) { return with_flag(CommandKind::SetAutoSignal, on); }
  static constexpr Command mute(bool on) { return with_flag(CommandKind::Mute, on); }
  static constexpr Command set_zone(Zone z) {
    Command c(CommandKind::SetZone);
    c.zone = z;
    return c;
  }
  static constexpr Command set_channel(std::uint8_t channel) {
    Command c(CommandKind::SetChannel);
    c.number = channel;
    return c;
  }
  static constexpr Command set_tpc(std::int8_t value) {
    Command c(CommandKind::SetTpc);
    c.tpc = value;
    return c;
  }
  static constexpr Command set_rx_attenuator(bool on) { return with_flag(CommandKind::SetRxAttenuator, on); }
  static constexpr Command set_auto_reboot(bool on) { return with_flag(CommandKind::SetAutoReboot, on); }

  // The lowest protocol whose units accept this command.
  Protocol needs() const;
  bool operator==(const Command& o) const;

 private:
  static constexpr Command with_flag(CommandKind k, bool on) {
    Command c(k);
    c.flag = on;
    return c;
  }
};
std::string_view name_of(CommandKind k);  // "GetReady"
std::string to_debug(const Command& c);   // "SetZone(Other(9))", "Mute(true)"

// The status record (message id 01).
struct Status {
  std::uint8_t channel = 0;
  DeviceType device_type = DeviceType::Tx;
  LinkState link = LinkState::NoLink;
  bool quenzo = false;
  Interface interface = Interface::Analog;
  bool interface_connected = true;
  Battery battery;
  std::optional<bool> mute;            // from V2_0
  std::optional<Zone> zone;            // from V2_0
  std::optional<bool> rx_attenuator;   // from V2_1
  std::optional<bool> auto_reboot;     // V4_0 only
  std::optional<Delay> delay;          // when the record carries it
  bool operator==(const Status&) const = default;
};
std::string to_debug(const Status& s);

// One decoded message from a unit.
namespace msg {
struct Ready { Status status; bool operator==(const Ready&) const = default; };
struct Battery {
  omvela::Battery battery;
  std::optional<std::int16_t> temperature;  // from V3_0
  bool operator==(const Battery&) const = default;
};
struct LinkStatus { LinkState state; bool operator==(const LinkStatus&) const = default; };
struct Delay { omvela::Delay delay; bool operator==(const Delay&) const = default; };
struct Signal {
  omvela::Signal tx;
  omvela::Signal rp;
  bool operator==(const Signal&) const = default;
};
struct Mute { bool on; bool operator==(const Mute&) const = default; };
struct Channel { std::uint8_t channel; bool operator==(const Channel&) const = default; };
struct Zone { omvela::Zone zone; bool operator==(const Zone&) const = default; };
struct LinkMac { omvela::LinkMac mac; bool operator==(const LinkMac&) const = default; };
struct Tpc { std::int16_t value; bool operator==(const Tpc&) const = default; };
struct RxAttenuator { bool on; bool operator==(const RxAttenuator&) const = default; };
struct InterfaceConnected { bool connected; bool operator==(const InterfaceConnected&) const = default; };
struct AutoReboot { bool on; bool operator==(const AutoReboot&) const = default; };
// A message with an id the codec does not know: the whole message, id included.
struct Other { std::vector<std::uint8_t> bytes; bool operator==(const Other&) const = default; };
}  // namespace msg

using UnitMessage = std::variant<msg::Ready, msg::Battery, msg::LinkStatus, msg::Delay, msg::Signal, msg::Mute,
                                 msg::Channel, msg::Zone, msg::LinkMac, msg::Tpc, msg::RxAttenuator,
                                 msg::InterfaceConnected, msg::AutoReboot, msg::Other>;
std::string to_debug(const UnitMessage& m);

}  // namespace omvela

OMVELA_FORMAT_AS(omvela::Protocol);
OMVELA_FORMAT_AS(omvela::Version);
OMVELA_FORMAT_AS(omvela::DeviceType);
OMVELA_FORMAT_AS(omvela::LinkState);
OMVELA_FORMAT_AS(omvela::Zone);
OMVELA_FORMAT_AS(omvela::Interface);
OMVELA_FORMAT_AS(omvela::Power);
OMVELA_FORMAT_AS(omvela::Battery);
OMVELA_FORMAT_AS(omvela::Delay);
OMVELA_FORMAT_AS(omvela::Loss);
OMVELA_FORMAT_AS(omvela::Signal);
OMVELA_FORMAT_AS(omvela::LinkMac);
OMVELA_FORMAT_AS(omvela::TemperatureClass);
