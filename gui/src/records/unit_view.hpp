#pragma once
// The page's record of one unit, and how it is derived from what the app knows about
// the unit: its entry's flags and texts, and the facts of its last live session. The
// page interprets nothing itself: which settings a protocol supports, the words for
// kind, link, input and loss, the temperature class and the delay in milliseconds
// are all decided here.
#include "app/host.hpp"
#include "client/src/model/model.hpp"
#include "client/src/session/session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace omvela::app {

// The texts and flags of a unit's entry that the page shows.
struct EntryState {
  std::optional<std::string> error;  // the last connection error
  std::optional<std::string> name;   // read from the module, or given by the demo system
  bool online = false;
  bool connecting = false;
  bool operator==(const EntryState&) const = default;
};

// What the last live session told about its unit. Kept after the session ends so the
// page goes on showing the unit as it was last seen.
struct KnownFacts {
  Protocol protocol = Protocol::V1;
  Version hmi;    // HMI firmware
  Version radio;  // radio firmware
  UnitState snapshot;
  bool operator==(const KnownFacts&) const = default;
};

struct FirmwareView {
  std::string hmi;       // "3.12"
  std::string omvela;    // radio firmware, same form
  std::string protocol;  // "1", "2.0", "2.1", "3.0", "4.0"
  bool operator==(const FirmwareView&) const = default;
};

// What the unit's protocol version supports; all false while it is unknown.
struct UnitFeatures {
  bool mute = false;
  bool zone = false;
  bool rx_attenuator = false;
  bool auto_reboot = false;
  bool temperature = false;
  bool operator==(const UnitFeatures&) const = default;
};
UnitFeatures features_of(std::optional<Protocol> protocol);

struct ZoneView {
  std::uint8_t value = 0;  // the region code as the unit reports it
  std::string name;        // "USA", "zone 7"
  bool operator==(const ZoneView&) const = default;
};

struct BatteryView {
  std::optional<std::uint8_t> percent;  // absent on external power or with no level
  bool charging = false;
  bool external = false;
  bool operator==(const BatteryView&) const = default;
};

struct TemperatureView {
  std::int16_t raw = 0;
  TemperatureClass klass = TemperatureClass::Normal;
  bool operator==(const TemperatureView&) const = default;
};

struct DelayView {
  std::uint32_t samples = 0;
  bool active = false;
  double ms = 0;  // samples × 1000 ÷ 48000, not rounded
  bool operator==(const DelayView&) const = default;
};

struct SignalLevel {
  std::uint8_t level = 0;
  Loss loss = Loss::None;
  bool operator==(const SignalLevel&) const = default;
};

struct SignalView {
  SignalLevel tx;
  SignalLevel rp;
  bool operator==(const SignalView&) const = default;
};

struct ChannelEntry {
  std::uint8_t channel = 0;
  bool allowed = false;
  std::optional<std::string> note;
  std::optional<std::pair<std::int8_t, std::int8_t>> tpc;  // lowest, highest
  bool operator==(const ChannelEntry&) const = default;
};

struct UnitView {
  std::string id;
  std::string address;
  bool demo = false;
  bool online = false;
  bool connecting = false;
  std::optional<std::string> error;
  std::optional<std::string> name;
  std::optional<DeviceType> kind;
  std::optional<FirmwareView> firmware;
  UnitFeatures features;
  std::optional<std::uint8_t> channel;
  std::optional<ZoneView> zone;
  std::optional<LinkState> link;
  std::optional<std::string> link_mac;
  std::optional<std::int16_t> tpc;
  std::optional<BatteryView> battery;
  std::optional<TemperatureView> temperature;
  std::optional<bool> mute;
  std::optional<bool> rx_attenuator;
  std::optional<bool> auto_reboot;
  std::optional<bool> quenzo;
  std::optional<Interface> interface;
  std::optional<bool> interface_connected;
  std::optional<DelayView> delay;
  std::optional<SignalView> signal;
  std::vector<ChannelEntry> channels;  // always the nine of the unit's region
  bool operator==(const UnitView&) const = default;
};

// The view of one unit from its entry's values and its known facts, if any. Reads
// nothing else and never fails.
UnitView build_unit_view(std::string id, std::string address, bool demo, const EntryState& state,
                         const std::optional<KnownFacts>& known);

// The page's words.
std::string_view kind_word(DeviceType t);        // "TX", "RX", "RP"
std::string_view link_word(LinkState s);         // "none", "linked", "linking"
std::string_view interface_word(Interface i);    // "Analog", "AES3", "Dante", "Unknown"
std::string_view loss_word(Loss l);              // "none", "medium", "high"
std::string_view temperature_word(TemperatureClass c);  // "normal", "hot", "cold"

// Writers: keys in the page's order, absent values as null. Found by nlohmann's
// lookup, so `Json j = view;` and lists of views work too.
void to_json(Json& j, const FirmwareView& v);
void to_json(Json& j, const UnitFeatures& v);
void to_json(Json& j, const ZoneView& v);
void to_json(Json& j, const BatteryView& v);
void to_json(Json& j, const TemperatureView& v);
void to_json(Json& j, const DelayView& v);
void to_json(Json& j, const SignalLevel& v);
void to_json(Json& j, const SignalView& v);
void to_json(Json& j, const ChannelEntry& v);
void to_json(Json& j, const UnitView& v);

}  // namespace omvela::app
