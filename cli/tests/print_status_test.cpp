// The status block and the system tree of `status`, byte for byte.
#include "cli/src/print/status_text.hpp"

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// Builds unit states by hand and compares the label, the status block and the system tree made
// from them with the expected text. The small builders here supply a linked unit on channel 149 at
// 88% battery, and a test changes just the fields it is about. Fields left unset matter too, since
// the printers must drop them or show a fallback. The tree tests pass whole lists of reports,
// where link MAC, link state and device type together decide under which heading a unit lands.
tcp::endpoint ep(const char* ip, std::uint16_t port = 10001) { return {make_address(ip), port}; }

constexpr LinkMac kTxMac{{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x01}};
constexpr LinkMac kOtherMac{{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x09}};
// All zeros stands for "no partner" on a receiver or repeater, which then prints as not linked,
// yet a transmitter prints it as its own MAC.
constexpr LinkMac kZeroMac{};

Status status(DeviceType kind, LinkState link = LinkState::Linked) {
  Status s;
  s.device_type = kind;
  s.link = link;
  s.channel = 149;
  s.battery = {Power::of_percent(88), false};
  return s;
}

// Without a MAC the state keeps "not known" apart from the all-zero address.
UnitState with_status(Status s, std::optional<LinkMac> mac = std::nullopt) {
  UnitState st;
  st.status = s;
  st.link_mac = mac;
  return st;
}

// --- labels --------------------------------------------------------------------------

TEST(UnitLabel, NameOnlyWhenPresentAndNotEmpty) {
  UnitReport r{"Stage left", ep("192.168.1.20"), with_status(status(DeviceType::Tx))};
  EXPECT_EQ(unit_label(r), "TX 192.168.1.20:10001 \"Stage left\"");
  // An empty name must leave no pair of quotes behind, just like an absent one.
  r.name = "";
  EXPECT_EQ(unit_label(r), "TX 192.168.1.20:10001");
  r.name.reset();
  r.state = {};
  r.addr = ep("::1", 4000);
  EXPECT_EQ(unit_label(r), "?? [::1]:4000");
}

// The name holds an escape sequence, DEL and U+009B, a control character that takes two bytes in
// UTF-8. The test asks only that they vanish and that the readable part stays, not what takes
// their place.
TEST(UnitLabel, NameFromModuleCannotDriveTheTerminal) {
  UnitReport r{"Wedge\x1b[2J\x7f\xc2\x9b", ep("10.0.0.2"), with_status(status(DeviceType::Rx))};
  const std::string label = unit_label(r);
  EXPECT_EQ(label.find('\x1b'), std::string::npos);
  EXPECT_EQ(label.find('\x7f'), std::string::npos);
  EXPECT_EQ(label.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(label.find("Wedge"), std::string::npos);
  // The block receives the raw name rather than the label, so it has to clean it by itself.
  const std::string block = unit_status_text(ep("10.0.0.2"), r.name, {4, 0}, {1, 6}, Protocol::V4_0, r.state);
  EXPECT_EQ(block.find('\x1b'), std::string::npos);
}

// --- status block --------------------------------------------------------------------

TEST(StatusBlock, TransmitterShowsOwnMacAndNoReceiverAudio) {
  Status s = status(DeviceType::Tx);
  s.interface = Interface::Dante;
  // The network note belongs to Dante: the analog receiver in the next test prints no connection
  // state.
  s.interface_connected = false;
  s.mute = false;
  s.zone = Zone::Usa;
  s.auto_reboot = true;
  UnitState st = with_status(s, kZeroMac);
  st.tpc = 7;
  st.temperature = 2040;
  st.delay = Delay{480, true};  // cached, but a transmitter has no delay to show
  EXPECT_EQ(unit_status_text(ep("192.168.1.20"), "Stage left", {4, 0}, {1, 6}, Protocol::V4_0, st),
            "TX  192.168.1.20:10001  \"Stage left\"\n"
            "    firmware     HMI 4.0 \u00B7 OMVELA 1.6 (protocol 4.0)\n"
            "    link         linked \u00B7 own MAC 00:00:00:00:00:00\n"
            "    channel      149 \u00B7 zone USA\n"
            "    power (TPC)  7\n"
            "    interface    Dante (network NOT connected)\n"
            "    battery      88% \u00B7 temperature hot (raw 2040)\n"
            "    audio        mute off\n"
            "    options      Quenzo off \u00B7 auto reboot on\n"
            "\n");
}

// Mute and zone are left unset on purpose: mute then prints as n/a, while the zone drops out of
// the channel line.
TEST(StatusBlock, ReceiverShowsLinkDelayAttenuatorAndSignal) {
  Status s = status(DeviceType::Rx);
  s.rx_attenuator = true;
  s.battery = {Power::of_percent(64), true};
  UnitState st = with_status(s, kTxMac);
  st.delay = Delay{4800, false};
  // A raw value of 1 is the normal case, against 2040 for hot above and -105 for cold on the
  // repeater below.
  st.temperature = 1;
  // The first reading is the direct one from the transmitter, the second the one by way of a
  // repeater; a zero reading is still printed, with its loss.
  st.signal = {{{42, Loss::None}, {0, Loss::Medium}}};
  EXPECT_EQ(unit_status_text(ep("10.0.0.2", 10002), std::nullopt, {2, 1}, {1, 5}, Protocol::V2_1, st),
            "RX  10.0.0.2:10002\n"
            "    firmware     HMI 2.1 \u00B7 OMVELA 1.5 (protocol 2.1)\n"
            "    link         linked \u00B7 to TX 02:4F:4D:56:00:01\n"
            "    channel      149\n"
            "    interface    Analog\n"
            "    battery      64% (charging) \u00B7 temperature normal (raw 1)\n"
            "    audio        mute n/a \u00B7 delay 100.00 ms (4800 samples) [off] \u00B7 RX attenuator on\n"
            "    options      Quenzo off\n"
            "    signal       42/55 from TX \u00B7 0/55 (medium loss) via RP\n"
            "\n");
}

// Looks for single lines instead of the whole block, so the lines not named here may change
// without failing it.
TEST(StatusBlock, RepeaterTemperatureScaleAndZeroLinkMac) {
  Status s = status(DeviceType::Rp, LinkState::NoLink);
  s.quenzo = true;
  s.interface = Interface::Dante;
  UnitState st = with_status(s, kZeroMac);
  st.temperature = -105;
  const std::string block = unit_status_text(ep("10.0.0.3"), "", {3, 0}, {1, 0}, Protocol::V3_0, st);
  // The line break right after the port also shows that the empty name was left out.
  EXPECT_NE(block.find("RP  10.0.0.3:10001\n"), std::string::npos);
  EXPECT_NE(block.find("    link         not linked\n"), std::string::npos);
  EXPECT_NE(block.find("    interface    Dante (network connected)\n"), std::string::npos);
  EXPECT_NE(block.find("temperature cold (raw -105)"), std::string::npos);
  EXPECT_NE(block.find("    options      Quenzo on\n"), std::string::npos);
}

// Versions and protocol come in as arguments, not from the state, so the firmware line is there
// even with no status.
TEST(StatusBlock, WithoutStatus) {
  EXPECT_EQ(unit_status_text(ep("10.0.0.4"), "x", {1, 1}, {1, 0}, Protocol::V1, UnitState{}),
            "??  10.0.0.4:10001  \"x\"\n"
            "    firmware     HMI 1.1 \u00B7 OMVELA 1.0 (protocol 1)\n"
            "    (no status)\n"
            "\n");
}

// --- system tree ---------------------------------------------------------------------

UnitReport report(const char* ip, UnitState st, std::optional<std::string> name = std::nullopt) {
  // The name moves to the last place so that it can be left out; UnitReport itself takes it first.
  return {std::move(name), ep(ip), std::move(st)};
}

TEST(SystemTree, MembersUnderTheirTransmitterAndTheRestBelow) {
  UnitState rx1 = with_status(status(DeviceType::Rx), kTxMac);
  // The tree shows just the first reading, 42/55; the one by way of a repeater stays out.
  rx1.signal = {{{42, Loss::None}, {0, Loss::None}}};
  UnitState tx2 = with_status(status(DeviceType::Tx, LinkState::Linking));  // no link MAC known
  tx2.status->channel = 36;
  const std::vector<UnitReport> reports = {
      report("10.0.0.1", with_status(status(DeviceType::Tx), kTxMac), "Stage left"),
      report("10.0.0.2", rx1),
      report("10.0.0.3", with_status(status(DeviceType::Rx, LinkState::Linking), kTxMac)),
      report("10.0.0.4", with_status(status(DeviceType::Rp), kTxMac), "Balcony"),
      report("10.0.0.5", tx2),
      report("10.0.0.6", with_status(status(DeviceType::Rx), kOtherMac)),
      report("10.0.0.7", with_status(status(DeviceType::Rx), kZeroMac)),
      report("10.0.0.8", with_status(status(DeviceType::Rx, LinkState::NoLink))),
      report("10.0.0.9", UnitState{}),
  };
  EXPECT_EQ(system_tree_text(reports),
            "System\n"
            "  TX 10.0.0.1:10001 \"Stage left\" \u00B7 channel 149\n"
            "     \u251C RX 10.0.0.2:10001 \u00B7 signal 42/55\n"
            "     \u2514 RP 10.0.0.4:10001 \"Balcony\"\n"
            "  TX 10.0.0.5:10001 \u00B7 channel 36 [linking mode]\n"
            "  RX 10.0.0.3:10001: in linking mode\n"
            "  RX 10.0.0.6:10001: linked to a TX not listed here (02:4F:4D:56:00:09)\n"
            "  RX 10.0.0.7:10001: not linked\n"
            "  RX 10.0.0.8:10001: not linked\n"
            "\n");
}

// The receiver names a MAC that no listed transmitter is known to have, so it must not be guessed
// to belong to the only one there.
TEST(SystemTree, TransmitterWithoutKnownMacListsNoMembers) {
  const std::vector<UnitReport> reports = {
      report("10.0.0.1", with_status(status(DeviceType::Tx))),
      report("10.0.0.2", with_status(status(DeviceType::Rx), kTxMac)),
  };
  EXPECT_EQ(system_tree_text(reports),
            "System\n"
            "  TX 10.0.0.1:10001 \u00B7 channel 149\n"
            "  RX 10.0.0.2:10001: linked to a TX not listed here (02:4F:4D:56:00:01)\n"
            "\n");
}

// Both transmitters carry the same MAC, so the receiver is printed under each and not again among
// the rest. As sole member it takes the closing corner, not the tee.
TEST(SystemTree, OneMemberGetsTheLastMarkAndTwoTransmittersMayShareOne) {
  const std::vector<UnitReport> reports = {
      report("10.0.0.1", with_status(status(DeviceType::Tx), kTxMac)),
      report("10.0.0.2", with_status(status(DeviceType::Tx), kTxMac)),
      report("10.0.0.3", with_status(status(DeviceType::Rx), kTxMac)),
  };
  EXPECT_EQ(system_tree_text(reports),
            "System\n"
            "  TX 10.0.0.1:10001 \u00B7 channel 149\n"
            "     \u2514 RX 10.0.0.3:10001\n"
            "  TX 10.0.0.2:10001 \u00B7 channel 149\n"
            "     \u2514 RX 10.0.0.3:10001\n"
            "\n");
}

TEST(SystemTree, NoTransmitter) {
  // The link state is Linked by default, but with no link MAC the repeater still reads as not
  // linked. The heading stays though no transmitter follows it.
  const std::vector<UnitReport> reports = {report("10.0.0.2", with_status(status(DeviceType::Rp)))};
  EXPECT_EQ(system_tree_text(reports), "System\n  RP 10.0.0.2:10001: not linked\n\n");
}

}  // namespace
}  // namespace omvela::cli
