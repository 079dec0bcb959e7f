// The one-line texts of unit messages and the time stamps of `watch`, byte for byte.
#include "cli/src/print/event_text.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace omvela::cli {
namespace {

// Pins the exact text that watch_line gives for a unit message and that elapsed_stamp gives for
// the running time. The messages form a table: a row holds the message, the kind of unit it came
// from, if known, and the line expected. The stamp test depends on the order of its calls, since
// the first must read zero.
constexpr LinkMac kTxMac{{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x01}};

// The kind decides how a raw temperature reads: with no kind, as in the row with 700, the line
// gives the bare number and no hot or cold.
struct LineCase {
  UnitMessage message;
  std::optional<DeviceType> kind;
  std::string text;
};

TEST(WatchLine, EveryMessage) {
  Status rx;
  rx.device_type = DeviceType::Rx;
  rx.link = LinkState::Linked;
  rx.channel = 149;
  rx.battery = {Power::external(), true};
  Status rx_delay = rx;
  // 4800 samples must print as 100.00 ms, so 48 samples make one millisecond; the false flag adds
  // [off].
  rx_delay.delay = Delay{4800, false};
  const std::vector<LineCase> cases = {
      {msg::Ready{rx}, DeviceType::Rx, "status: RX ch 149 linked battery external power (charging)"},
      {msg::Ready{rx_delay}, DeviceType::Rx,
       "status: RX ch 149 linked battery external power (charging) delay 100.00 ms (4800 samples) [off]"},
      {msg::Battery{{Power::of_percent(64), false}, std::nullopt}, DeviceType::Tx, "battery 64%"},
      {msg::Battery{{Power::of_percent(64), false}, 1430}, DeviceType::Rp, "battery 64% temperature hot (raw 1430)"},
      {msg::Battery{{Power::of_percent(64), false}, -5}, DeviceType::Tx, "battery 64% temperature cold (raw -5)"},
      {msg::Battery{{Power::unknown(), false}, 700}, std::nullopt, "battery unknown temperature raw 700"},
      {msg::LinkStatus{LinkState::Linking}, {}, "link: linking mode"},
      {msg::Delay{{480, true}}, {}, "delay 10.00 ms (480 samples)"},
      {msg::Signal{{42, Loss::None}, {7, Loss::High}}, {}, "signal 42/55 from TX \u00B7 7/55 (high loss) via RP"},
      {msg::Mute{true}, {}, "mute on"},
      {msg::Channel{157}, {}, "channel 157"},
      {msg::Zone{Zone::other(9)}, {}, "zone zone 9"},
      {msg::Zone{Zone::EuropeUnlicensed}, {}, "zone Europe (unlicensed)"},
      {msg::LinkMac{kTxMac}, {}, "link MAC 02:4F:4D:56:00:01"},
      {msg::Tpc{-3}, {}, "TPC -3"},
      {msg::RxAttenuator{false}, {}, "RX attenuator off"},
      {msg::InterfaceConnected{false}, {}, "interface network disconnected"},
      {msg::InterfaceConnected{true}, {}, "interface network connected"},
      {msg::AutoReboot{true}, {}, "auto reboot on"},
      {msg::Other{{0x6D, 0x01, 0xFF}}, {}, "unknown message 6D 01 FF"},
  };
  // EXPECT lets the loop go on after a mismatch, so the message is printed to tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(watch_line(c.message, c.kind), c.text) << to_debug(c.message);
}

TEST(ElapsedStamp, StartsAtZeroInEightColumnsAndGoesOn) {
  const std::string first = elapsed_stamp();
  EXPECT_EQ(first, "     0.0s");
  // Five blanks and "0.0" fill the eight columns before the s. Time may have passed since the
  // first call, so up to 9.9 is accepted.
  EXPECT_TRUE(std::regex_match(elapsed_stamp(), std::regex(R"( {5}\d\.\ds)")));
}

}  // namespace
}  // namespace omvela::cli
