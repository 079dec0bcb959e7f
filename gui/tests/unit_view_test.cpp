// The unit view the page draws: golden records for the shapes a unit goes through
// (never reached, the protocol generations, after an unlink) and the derivation rules
// that the page relies on (features, temperature class, blank names, delay in ms).
#include "gui/src/records/unit_view.hpp"

#include <gtest/gtest.h>

namespace omvela::app {
namespace {

// The view's JSON text, the channel plan left out where a case is not about it.
std::string dump(const UnitView& v, bool with_channels = true) {
  // The erase acts on the JSON copy, so `v.channels` stays whole; the tests that leave the plan
  // out of their golden text compare `v.channels` on its own afterwards.
  Json j = v;
  if (!with_channels) j.erase("channels");
  return j.dump();
}

// Golden texts are written readably; compare them as compact JSON, keys in order.
std::string compact(std::string_view text) { return Json::parse(text).dump(); }

// Fills in only what it is given plus two fixed versions, which come out as "firmware" "3.12" and
// "1.4". Every other snapshot field stays unset until a test sets it, so a null in a golden text
// means that the test gave no reading or that the view dropped it.
KnownFacts facts(Protocol p, std::optional<Status> status = std::nullopt) {
  KnownFacts k;
  k.protocol = p;
  k.hmi = Version{3, 12};
  k.radio = Version{1, 4};
  k.snapshot.status = status;
  return k;
}

// The entry of a reachable unit: no error, and a name the golden texts expect back unchanged.
EntryState online_state() { return EntryState{.error = std::nullopt, .name = "Stage left", .online = true, .connecting = false}; }

// With no facts at all, every key is still written, as null or false, so the page never has to
// test for a missing key. The channel plan also keeps its nine rows, each with "allowed" false,
// instead of becoming an empty list.
TEST(UnitView, NeverReachedShowsOnlyItsEntry) {
  const EntryState fresh{.error = "connecting to 10.0.0.5:10001: timed out connecting", .name = std::nullopt,
                         .online = false, .connecting = true};
  const auto v = build_unit_view("10.0.0.5:10001", "10.0.0.5", false, fresh, std::nullopt);
  EXPECT_EQ(dump(v), compact(R"({
    "id": "10.0.0.5:10001", "address": "10.0.0.5", "demo": false, "online": false, "connecting": true,
    "error": "connecting to 10.0.0.5:10001: timed out connecting", "name": null,
    "kind": null, "firmware": null,
    "features": {"mute": false, "zone": false, "rxAttenuator": false, "autoReboot": false, "temperature": false},
    "channel": null, "zone": null, "link": null, "linkMac": null, "tpc": null, "battery": null,
    "temperature": null, "mute": null, "rxAttenuator": null, "autoReboot": null, "quenzo": null,
    "interface": null, "interfaceConnected": null, "delay": null, "signal": null,
    "channels": [
      {"channel": 36, "allowed": false, "note": null, "tpc": null},
      {"channel": 40, "allowed": false, "note": null, "tpc": null},
      {"channel": 44, "allowed": false, "note": null, "tpc": null},
      {"channel": 48, "allowed": false, "note": null, "tpc": null},
      {"channel": 149, "allowed": false, "note": null, "tpc": null},
      {"channel": 153, "allowed": false, "note": null, "tpc": null},
      {"channel": 157, "allowed": false, "note": null, "tpc": null},
      {"channel": 161, "allowed": false, "note": null, "tpc": null},
      {"channel": 165, "allowed": false, "note": null, "tpc": null}
    ]})"));
}

// Mute, zone, attenuator and auto reboot are left unset in the status and must come out null, not
// false: null says the unit has no such setting, false says it is off. `quenzo` and
// `interface_connected` are not set here either, yet show as false and true, the values a fresh
// `Status` carries.
TEST(UnitView, ProtocolOneTransmitterHasNoOptionalSettings) {
  Status st;
  st.channel = 149;
  st.device_type = DeviceType::Tx;
  st.link = LinkState::NoLink;
  st.interface = Interface::Aes;
  st.battery = Battery{Power::of_percent(87), true};
  auto k = facts(Protocol::V1, st);
  // Each byte prints as two upper-case hex digits with its leading zero kept, so 0x00 gives "00"
  // and 0xfe gives "FE".
  k.snapshot.link_mac = LinkMac{{0x00, 0x80, 0xA3, 0x12, 0x3b, 0xfe}};
  k.snapshot.tpc = -3;
  const auto v = build_unit_view("192.168.1.20:10001", "192.168.1.20", false, online_state(), k);
  EXPECT_EQ(dump(v, false), compact(R"({
    "id": "192.168.1.20:10001", "address": "192.168.1.20", "demo": false, "online": true, "connecting": false,
    "error": null, "name": "Stage left", "kind": "TX",
    "firmware": {"hmi": "3.12", "omvela": "1.4", "protocol": "1"},
    "features": {"mute": false, "zone": false, "rxAttenuator": false, "autoReboot": false, "temperature": false},
    "channel": 149, "zone": null, "link": "none", "linkMac": "00:80:A3:12:3B:FE", "tpc": -3,
    "battery": {"percent": 87, "charging": true, "external": false},
    "temperature": null, "mute": null, "rxAttenuator": null, "autoReboot": null, "quenzo": false,
    "interface": "AES3", "interfaceConnected": true, "delay": null, "signal": null})"));
  // A status without a region shows the plan of region none.
  EXPECT_EQ(v.channels, build_unit_view("x", "x", false, {}, std::nullopt).channels);
}

// This golden text includes the channel plan because the region decides it: with zone USA, channel
// 36 stays barred, channel 40 is allowed but limited to -3 to 0 with a note, and the rest run from
// -3 to 10.
TEST(UnitView, ProtocolTwoOneReceiverInItsRegion) {
  Status st;
  st.channel = 40;
  st.device_type = DeviceType::Rx;
  st.link = LinkState::Linked;
  st.quenzo = true;
  st.interface = Interface::Dante;
  st.interface_connected = false;
  // An unknown charge and external power both give a null percent; only the "external" flag tells
  // them apart, false here and true in the repeater's case.
  st.battery = Battery{Power::unknown(), false};
  st.mute = true;
  st.zone = Zone::Usa;
  st.rx_attenuator = false;
  auto k = facts(Protocol::V2_1, st);
  k.snapshot.delay = Delay{10, true};
  // The first reading of the pair goes out under "tx" and the second under "rp", so swapping them
  // would show 42 and 7 on the wrong ends.
  k.snapshot.signal = SignalPair{{42, Loss::None}, {7, Loss::High}};
  k.snapshot.temperature = 0;  // a cached reading shows, whatever "features" says
  const auto v = build_unit_view("10.0.0.7:10002", "10.0.0.7:10002", true, online_state(), k);
  EXPECT_EQ(dump(v), compact(R"({
    "id": "10.0.0.7:10002", "address": "10.0.0.7:10002", "demo": true, "online": true, "connecting": false,
    "error": null, "name": "Stage left", "kind": "RX",
    "firmware": {"hmi": "3.12", "omvela": "1.4", "protocol": "2.1"},
    "features": {"mute": true, "zone": true, "rxAttenuator": true, "autoReboot": false, "temperature": false},
    "channel": 40, "zone": {"value": 1, "name": "USA"}, "link": "linked", "linkMac": null, "tpc": null,
    "battery": {"percent": null, "charging": false, "external": false},
    "temperature": {"raw": 0, "class": "cold"}, "mute": true, "rxAttenuator": false, "autoReboot": null,
    "quenzo": true, "interface": "Dante", "interfaceConnected": false,
    "delay": {"samples": 10, "active": true, "ms": 0.20833333333333334},
    "signal": {"tx": {"level": 42, "loss": "none"}, "rp": {"level": 7, "loss": "high"}},
    "channels": [
      {"channel": 36, "allowed": false, "note": null, "tpc": null},
      {"channel": 40, "allowed": true, "note": "Limited Transmission Power available", "tpc": [-3, 0]},
      {"channel": 44, "allowed": true, "note": null, "tpc": [-3, 10]},
      {"channel": 48, "allowed": true, "note": null, "tpc": [-3, 10]},
      {"channel": 149, "allowed": true, "note": null, "tpc": [-3, 10]},
      {"channel": 153, "allowed": true, "note": null, "tpc": [-3, 10]},
      {"channel": 157, "allowed": true, "note": null, "tpc": [-3, 10]},
      {"channel": 161, "allowed": true, "note": null, "tpc": [-3, 10]},
      {"channel": 165, "allowed": true, "note": null, "tpc": [-3, 10]}
    ]})"));
}

// The unit is offline, but its facts are passed in all the same, and the view goes on showing the
// last known settings beside the error. Being offline blanks none of them.
TEST(UnitView, ProtocolFourRepeaterOnExternalPowerAfterUnlink) {
  Status st;
  st.channel = 157;
  st.device_type = DeviceType::Rp;
  st.link = LinkState::Linking;
  st.interface = Interface::Unknown;
  st.battery = Battery{Power::external(), false};
  st.mute = false;
  // A region without a name of its own keeps its number and gets a name made from it: 7 becomes
  // "zone 7".
  st.zone = Zone::other(7);
  st.rx_attenuator = true;
  st.auto_reboot = true;
  auto k = facts(Protocol::V4_0, st);
  // What an unlink leaves behind: an all-zero link address and no signal readings.
  k.snapshot.link_mac = LinkMac{};
  // The cast reads the 16-bit pattern as signed: 0xFF98 is 65432, less 65536 gives -104. That is
  // the lowest reading a repeater still calls "normal"; taken as unsigned it would be far above
  // the "hot" limit.
  k.snapshot.temperature = static_cast<std::int16_t>(0xFF98);
  k.snapshot.delay = Delay{144000, false};
  const EntryState gone{.error = "connection closed", .name = "say \"hi\" — Bühne", .online = false, .connecting = false};
  const auto v = build_unit_view("[fe80::1]:10001", "fe80::1", false, gone, k);
  EXPECT_EQ(dump(v, false), compact(R"({
    "id": "[fe80::1]:10001", "address": "fe80::1", "demo": false, "online": false, "connecting": false,
    "error": "connection closed", "name": "say \"hi\" — Bühne", "kind": "RP",
    "firmware": {"hmi": "3.12", "omvela": "1.4", "protocol": "4.0"},
    "features": {"mute": true, "zone": true, "rxAttenuator": true, "autoReboot": true, "temperature": true},
    "channel": 157, "zone": {"value": 7, "name": "zone 7"}, "link": "linking", "linkMac": null, "tpc": null,
    "battery": {"percent": null, "charging": false, "external": true},
    "temperature": {"raw": -104, "class": "normal"}, "mute": false, "rxAttenuator": true, "autoReboot": true,
    "quenzo": false, "interface": "Unknown", "interfaceConnected": true,
    "delay": {"samples": 144000, "active": false, "ms": 3000.0}, "signal": null})"));
  // The escapes the page reads back: quotes escaped, other characters as they are.
  EXPECT_NE(dump(v).find(R"("name":"say \"hi\" — Bühne")"), std::string::npos);
  // An other region's plan is that of no region.
  EXPECT_EQ(v.channels, build_unit_view("x", "x", false, {}, std::nullopt).channels);
}

// Each protocol keeps the features of the one before it and adds to them. A unit whose protocol is
// not known gets none, the same as protocol 1.
TEST(UnitView, FeaturesFollowTheProtocolOrder) {
  struct Case {
    std::optional<Protocol> p;
    UnitFeatures want;
  };
  // The flags are given by position, so reordering the members of `UnitFeatures` would change what
  // each row checks and still compile. The last two do not follow protocol order: 3.0 turns on the
  // fifth, and the fourth waits for 4.0.
  const Case cases[] = {
      {std::nullopt, {false, false, false, false, false}},
      {Protocol::V1, {false, false, false, false, false}},
      {Protocol::V2_0, {true, true, false, false, false}},
      {Protocol::V2_1, {true, true, true, false, false}},
      {Protocol::V3_0, {true, true, true, false, true}},
      {Protocol::V4_0, {true, true, true, true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(features_of(c.p), c.want) << (c.p ? to_string(*c.p) : "unknown");
}

// The limits depend on the kind of unit, so the same raw value can fall in different classes: 0 is
// "cold" for a receiver and "normal" for a repeater. The rows sit on both sides of a limit, such
// as 2039 and 2040 for a transmitter, to catch a comparison that is off by one.
TEST(UnitView, TemperatureClassByKindAtEachThreshold) {
  struct Case {
    DeviceType kind;
    std::int16_t raw;
    const char* want;
  };
  const Case cases[] = {
      {DeviceType::Rx, 0, "cold"},   {DeviceType::Rx, 1, "normal"},   {DeviceType::Tx, 2039, "normal"},
      {DeviceType::Tx, 2040, "hot"}, {DeviceType::Rp, 0, "normal"},   {DeviceType::Rp, -105, "cold"},
      {DeviceType::Rp, -104, "normal"}, {DeviceType::Rp, 1429, "normal"}, {DeviceType::Rp, 1430, "hot"},
  };
  for (const auto& c : cases) {
    Status st;
    st.device_type = c.kind;
    auto k = facts(Protocol::V3_0, st);
    k.snapshot.temperature = c.raw;
    Json j = build_unit_view("x", "x", false, {}, k);
    // Were the temperature missing, indexing the null would yield another null, so the row fails
    // its comparison and is named in the output instead of throwing.
    EXPECT_EQ(j["temperature"]["class"], c.want) << kind_word(c.kind) << " " << c.raw;
  }
  // A reading without a status to say the kind is not shown.
  auto k = facts(Protocol::V3_0);
  // 500 would be "normal" for a repeater, so it is the missing kind, not the number, that hides
  // the reading.
  k.snapshot.temperature = 500;
  EXPECT_FALSE(build_unit_view("x", "x", false, {}, k).temperature);
}

// The delay is samples divided by 48, so 24 gives 0.5. Whole results keep their ".0", because the
// value is a double even when nothing follows the point.
TEST(UnitView, DelayInMillisecondsShortestText) {
  struct Case {
    std::uint32_t samples;
    const char* want;
  };
  // The last row is the largest 32-bit count: 4294967295 / 48 = 89478485.3125, which integer
  // division would cut to 89478485.
  const Case cases[] = {
      {48, R"("ms":1.0)"},       {24, R"("ms":0.5)"},
      {10, R"("ms":0.20833333333333334)"}, {144000, R"("ms":3000.0)"},
      {0, R"("ms":0.0)"},        {4294967295u, R"("ms":89478485.3125)"},
  };
  for (const auto& c : cases) {
    // No status is given, and the delay must show all the same; unlike a temperature, it does not
    // need the kind of unit.
    auto k = facts(Protocol::V2_0);
    k.snapshot.delay = Delay{c.samples, true};
    EXPECT_NE(dump(build_unit_view("x", "x", false, {}, k)).find(c.want), std::string::npos) << c.samples;
  }
  // Not finite: null rather than a text JSON cannot hold.
  Json j = DelayView{1, true, std::numeric_limits<double>::quiet_NaN()};
  // The JSON library writes a NaN as null when it dumps. The view is built by hand here because no
  // sample count divided by 48 gives one.
  EXPECT_EQ(j.dump(), R"({"samples":1,"active":true,"ms":null})");
}

// A name counts as blank when it holds nothing but white space, Unicode spaces included. Any other
// name keeps its outer spaces, as " Mic 3 " shows: blankness is tested, but nothing is trimmed.
TEST(UnitView, BlankNamesAreNoName) {
  struct Case {
    std::optional<std::string> name;
    Json want;
  };
  // The literals with \xFF and \xBD are split before the 3 because a hex escape takes in every hex
  // digit that follows it.
  const Case cases[] = {
      {std::nullopt, nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"\t\xC2\xA0\xE3\x80\x80", nullptr},  // tab, no-break space, ideographic space
      {" Mic 3 ", " Mic 3 "},
      // A module may hand us any bytes; the page gets replacement characters.
      {"Mic\xFF" "3", "Mic\xEF\xBF\xBD" "3"},
  };
  for (const auto& c : cases) {
    Json j = build_unit_view("x", "x", false, EntryState{.error = std::nullopt, .name = c.name}, std::nullopt);
    EXPECT_EQ(j["name"], c.want) << c.name.value_or("(none)");
    // The library throws on dumping text that is not valid UTF-8, so the bad byte must already be
    // replaced when the view becomes JSON.
    EXPECT_NO_THROW((void)j.dump());
  }
}

}  // namespace
}  // namespace omvela::app
