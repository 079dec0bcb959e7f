/*
 * Derives the page's record of one unit and writes it as JSON. `build_unit_view` takes the entry's
 * flags and texts first, then the facts of the last live session; since these are read whether or
 * not the unit is online, its last known values stay on view. Features, channels and temperature
 * class are settled at this point, while the enums stay enums in the view and turn into words only
 * when `to_json` runs. The record of the whole unit is written by nesting the writers of its
 * parts.
 */
#include "gui/src/records/unit_view.hpp"

#include "gui/src/records/json_text.hpp"
#include "client/src/wire/channels.hpp"
#include "client/src/lib/text.hpp"

namespace omvela::app {

namespace {

ChannelEntry channel_entry(const ChannelInfo& c) {
  ChannelEntry e;
  e.channel = c.channel;
  e.allowed = c.allowed;
  if (c.note) e.note = std::string(*c.note);
  if (c.tpc) e.tpc = std::pair{c.tpc->lowest, c.tpc->highest};
  return e;
}

}  // namespace

// Relies on the `Protocol` values growing with the version: 2.1 has mute, zone and attenuator, but
// not yet temperature (3.0) or auto reboot (4.0). No protocol gives all false.
UnitFeatures features_of(std::optional<Protocol> protocol) {
  if (!protocol) return {};
  const Protocol p = *protocol;
  return UnitFeatures{
      .mute = p >= Protocol::V2_0,
      .zone = p >= Protocol::V2_0,
      .rx_attenuator = p >= Protocol::V2_1,
      .auto_reboot = p >= Protocol::V4_0,
      .temperature = p >= Protocol::V3_0,
  };
}

UnitView build_unit_view(std::string id, std::string address, bool demo, const EntryState& state,
                         const std::optional<KnownFacts>& known) {
  UnitView v;
  v.id = std::move(id);
  v.address = std::move(address);
  v.demo = demo;
  v.online = state.online;
  v.connecting = state.connecting;
  v.error = state.error;
  // A blank name is no name; a real one keeps its spaces, the unit's owner typed them.
  if (state.name && !trim_space(*state.name).empty()) v.name = state.name;

  // An empty state stands in when nothing is known, so the code below reads `s` without asking; it
  // is constant and shared by all calls.
  static const UnitState kNothing;
  const UnitState& s = known ? known->snapshot : kNothing;
  if (known) {
    // Filled by position: the radio version goes into the field called `omvela`.
    v.firmware = FirmwareView{to_string(known->hmi), to_string(known->radio), to_string(known->protocol)};
    v.features = features_of(known->protocol);
  }

  // Stays `None` without a status or a zone in it, and the channel list is then the one
  // `zone_channels` gives for `None`.
  Zone region = Zone::None;
  if (s.status) {
    const Status& st = *s.status;
    v.kind = st.device_type;
    v.channel = st.channel;
    if (st.zone) {
      v.zone = ZoneView{st.zone->code(), to_string(*st.zone)};
      region = *st.zone;
    }
    v.link = st.link;
    // A level of 80 percent gives percent 80 and external false; external power gives no percent
    // and external true; a level of another kind gives no percent and external false.
    v.battery = BatteryView{
        .percent = st.battery.level.kind == Power::Kind::Percent ? std::optional(st.battery.level.percent)
                                                                   : std::nullopt,
        .charging = st.battery.charging,
        .external = st.battery.level.kind == Power::Kind::ExternalPower,
    };
    // Classifying needs the device type, which comes from the status, so a temperature without a
    // status is left out.
    if (s.temperature) v.temperature = TemperatureView{*s.temperature, classify(*s.temperature, st.device_type)};
    v.mute = st.mute;
    v.rx_attenuator = st.rx_attenuator;
    v.auto_reboot = st.auto_reboot;
    v.quenzo = st.quenzo;
    v.interface = st.interface;
    v.interface_connected = st.interface_connected;
  }
  // An unlinked unit reports a link address of all zeros: it names no transmitter.
  if (s.link_mac && s.link_mac->bytes != LinkMac{}.bytes) v.link_mac = to_string(*s.link_mac);
  // These lie beside the status in the snapshot and are shown even when it is absent.
  v.tpc = s.tpc;
  if (s.delay) v.delay = DelayView{s.delay->samples, s.delay->active, s.delay->millis()};
  if (s.signal) v.signal = SignalView{{s.signal->tx.level, s.signal->tx.loss}, {s.signal->rp.level, s.signal->rp.loss}};

  // Has to follow the status block, which sets the region.
  for (const ChannelInfo& c : zone_channels(region)) v.channels.push_back(channel_entry(c));
  return v;
}

std::string_view kind_word(DeviceType t) {
  switch (t) {
    case DeviceType::Tx: return "TX";
    case DeviceType::Rx: return "RX";
    case DeviceType::Rp: return "RP";
  }
  // For a value outside the enumerators only, like the last return in each word function below.
  return "TX";
}

std::string_view link_word(LinkState s) {
  switch (s) {
    case LinkState::NoLink: return "none";
    case LinkState::Linked: return "linked";
    case LinkState::Linking: return "linking";
  }
  return "none";
}

std::string_view interface_word(Interface i) {
  switch (i) {
    case Interface::Analog: return "Analog";
    case Interface::Aes: return "AES3";
    case Interface::Dante: return "Dante";
    case Interface::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view loss_word(Loss l) {
  switch (l) {
    case Loss::None: return "none";
    case Loss::Medium: return "medium";
    case Loss::High: return "high";
  }
  return "none";
}

std::string_view temperature_word(TemperatureClass c) {
  switch (c) {
    case TemperatureClass::Normal: return "normal";
    case TemperatureClass::Hot: return "hot";
    case TemperatureClass::Cold: return "cold";
  }
  return "normal";
}

void to_json(Json& j, const FirmwareView& v) {
  j = Json::object();
  j["hmi"] = v.hmi;
  j["omvela"] = v.omvela;
  j["protocol"] = v.protocol;
}

void to_json(Json& j, const UnitFeatures& v) {
  j = Json::object();
  j["mute"] = v.mute;
  j["zone"] = v.zone;
  j["rxAttenuator"] = v.rx_attenuator;
  j["autoReboot"] = v.auto_reboot;
  j["temperature"] = v.temperature;
}

void to_json(Json& j, const ZoneView& v) {
  j = Json::object();
  j["value"] = v.value;
  j["name"] = text_json(v.name);
}

void to_json(Json& j, const BatteryView& v) {
  j = Json::object();
  j["percent"] = or_null(v.percent);
  j["charging"] = v.charging;
  j["external"] = v.external;
}

void to_json(Json& j, const TemperatureView& v) {
  j = Json::object();
  j["raw"] = v.raw;
  // `class` is a C++ keyword, so the field goes by `klass` and only the key has the plain word.
  j["class"] = temperature_word(v.klass);
}

void to_json(Json& j, const DelayView& v) {
  j = Json::object();
  j["samples"] = v.samples;
  j["active"] = v.active;
  // The writer gives the shortest text that reads back as the same double, with
  // ".0" after a whole number, and null for a value that is not finite.
  j["ms"] = v.ms;
}

void to_json(Json& j, const SignalLevel& v) {
  j = Json::object();
  j["level"] = v.level;
  j["loss"] = loss_word(v.loss);
}

void to_json(Json& j, const SignalView& v) {
  j = Json::object();
  // Assigning the struct calls the `SignalLevel` writer above.
  j["tx"] = v.tx;
  j["rp"] = v.rp;
}

void to_json(Json& j, const ChannelEntry& v) {
  j = Json::object();
  j["channel"] = v.channel;
  j["allowed"] = v.allowed;
  j["note"] = text_or_null(v.note);
  // Lowest first, then highest, as a two-element array.
  j["tpc"] = or_null(v.tpc, [](const auto& r) { return Json::array({r.first, r.second}); });
}

void to_json(Json& j, const UnitView& v) {
  j = Json::object();
  j["id"] = text_json(v.id);
  j["address"] = text_json(v.address);
  j["demo"] = v.demo;
  j["online"] = v.online;
  j["connecting"] = v.connecting;
  j["error"] = text_or_null(v.error);
  j["name"] = text_or_null(v.name);
  // Without the function nlohmann would by default write the enum as its number; link and
  // interface are handled alike.
  j["kind"] = or_null(v.kind, [](DeviceType t) { return Json(kind_word(t)); });
  j["firmware"] = or_null(v.firmware);
  // Not optional: an unknown protocol gives five times false, not null.
  j["features"] = v.features;
  j["channel"] = or_null(v.channel);
  j["zone"] = or_null(v.zone);
  j["link"] = or_null(v.link, [](LinkState s) { return Json(link_word(s)); });
  j["linkMac"] = text_or_null(v.link_mac);
  j["tpc"] = or_null(v.tpc);
  j["battery"] = or_null(v.battery);
  j["temperature"] = or_null(v.temperature);
  j["mute"] = or_null(v.mute);
  j["rxAttenuator"] = or_null(v.rx_attenuator);
  j["autoReboot"] = or_null(v.auto_reboot);
  j["quenzo"] = or_null(v.quenzo);
  j["interface"] = or_null(v.interface, [](Interface i) { return Json(interface_word(i)); });
  j["interfaceConnected"] = or_null(v.interface_connected);
  j["delay"] = or_null(v.delay);
  j["signal"] = or_null(v.signal);
  j["channels"] = v.channels;
}

}  // namespace omvela::app
