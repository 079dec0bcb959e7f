/*
 * Holds the wire codec to byte strings written out by hand, in both directions. Commands are
 * five-byte frames that need no protocol, while a unit's messages change in length and content
 * with the protocol passed to each call. Received bytes collect in an RxBuffer, split_frame takes
 * one message at a time off its front, and decode turns that into a UnitMessage. The table tests
 * check these steps one by one; the others check that splitter, decoder and encoder agree.
 */
#include "client/src/wire/codec.hpp"

#include "client/src/lib/text.hpp"

#include <gtest/gtest.h>

// g++ 12 warns about every field a designated initializer leaves to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

namespace omvela {
namespace {

constexpr Protocol kAll[] = {Protocol::V1, Protocol::V2_0, Protocol::V2_1, Protocol::V3_0, Protocol::V4_0};

// Bad hex is only recorded as a failure here, because the ASSERT_ macros need a function that
// returns void; the caller then goes on with no bytes.
std::vector<std::uint8_t> bytes(std::string_view hex) {
  auto b = parse_hex(hex);
  EXPECT_TRUE(b) << hex;
  return b.value_or(std::vector<std::uint8_t>{});
}

std::string show(const FrameSplit& s) {
  if (auto* f = std::get_if<Frame>(&s)) return "frame " + to_hex(f->bytes());
  if (auto* u = std::get_if<Unrecognised>(&s)) return "unrecognised " + to_hex(u->bytes);
  return "need more";
}

TEST(CommandFrames, EveryCommandEncodesAndDecodesBack) {
  struct Case {
    Command cmd;
    const char* hex;
  };
  // The id comes first and four argument bytes follow, zero where unused. A delay fills all four,
  // low byte first: 144000 is 0x00023280, hence 80 32 02 00. Mute has one id for on and another
  // for off, while the two toggles share id 95 and differ in the argument.
  const Case cases[] = {
      {CommandKind::GetReady, "00 00 00 00 00"},
      {CommandKind::GetBattery, "02 00 00 00 00"},
      {CommandKind::GetDelay, "10 00 00 00 00"},
      {CommandKind::GetSignal, "16 00 00 00 00"},
      {CommandKind::GetLinkMac, "3B 00 00 00 00"},
      {CommandKind::GetTpc, "51 00 00 00 00"},
      {CommandKind::GetMute, "19 00 00 00 00"},
      {CommandKind::GetZone, "2E 00 00 00 00"},
      {CommandKind::GetRxAttenuator, "6B 00 00 00 00"},
      {CommandKind::GetAutoReboot, "9A 00 00 00 00"},
      {Command::set_delay_active(true), "0E 01 00 00 00"},
      {Command::set_delay_active(false), "0E 00 00 00 00"},
      {Command::set_delay(144000), "11 80 32 02 00"},
      {Command::set_delay(0xFFFFFFFF), "11 FF FF FF FF"},
      {Command::set_auto_signal(true), "17 01 00 00 00"},
      {Command::mute(true), "1A 00 00 00 00"},
      {Command::mute(false), "1B 00 00 00 00"},
      {Command::set_zone(Zone::EuropeLicensed), "2F 04 00 00 00"},
      {Command::set_zone(Zone::from_code(9)), "2F 09 00 00 00"},
      {Command::set_channel(157), "38 9D 00 00 00"},
      {Command::set_tpc(-3), "52 FD 00 00 00"},
      {Command::set_tpc(10), "52 0A 00 00 00"},
      {Command::set_rx_attenuator(true), "6C 01 00 00 00"},
      {Command::set_auto_reboot(false), "9B 00 00 00 00"},
      {CommandKind::Identify, "56 00 00 00 00"},
      {CommandKind::Unlink, "37 00 00 00 00"},
      {CommandKind::ToggleLinking, "95 02 00 00 00"},
      {CommandKind::ToggleQuenzo, "95 01 00 00 00"},
      {CommandKind::Reboot, "99 00 00 00 00"},
  };
  for (const auto& c : cases) {
    const CommandFrame frame = encode(c.cmd);
    EXPECT_EQ(to_hex(frame), c.hex) << to_debug(c.cmd);
    auto back = decode_command(frame);
    ASSERT_TRUE(back) << c.hex;
    EXPECT_EQ(*back, c.cmd) << c.hex << " read as " << to_debug(*back);
  }
}

TEST(CommandFrames, UnitReadsArgumentsLeniently) {
  struct Case {
    const char* hex;
    std::optional<Command> want;
  };
  // In the first row the last byte weighs 2^24, so 1 there is 16777216. Id 95 is stricter than the
  // switches: 0 and 3 name no toggle and give no command, just as the unknown ids 01 and FF do.
  const Case cases[] = {
      {"11 00 00 00 01", Command::set_delay(16777216)},
      {"0E 07 00 00 00", Command::set_delay_active(true)},  // any nonzero byte is on
      {"38 24 FF FF FF", Command::set_channel(36)},        // bytes 2 to 4 only matter for SetDelay
      {"2F 00 00 00 00", Command::set_zone(Zone::None)},
      {"95 03 00 00 00", std::nullopt},
      {"95 00 00 00 00", std::nullopt},
      {"01 00 00 00 00", std::nullopt},
      {"FF 00 00 00 00", std::nullopt},
  };
  for (const auto& c : cases) {
    CommandFrame frame{};
    auto b = bytes(c.hex);
    // Copies five bytes without looking at the size, so each row must spell out a full frame.
    std::copy_n(b.begin(), 5, frame.begin());
    EXPECT_EQ(decode_command(frame), c.want) << c.hex;
  }
}

// Feeds `input` and splits until the splitter stops; `more` is appended once after the first stop.
std::vector<std::string> split_all(Protocol p, std::string_view input, std::string_view more, RxBuffer& buf) {
  // The result that stops a round is recorded too. With `more`, the first stop therefore stands in
  // the middle of the list, at the point where the splitter waited for the missing bytes.
  std::vector<std::string> got;
  buf.append(bytes(input));
  for (int round = 0; round < 2; ++round) {
    for (;;) {
      auto s = split_frame(buf, p);
      got.push_back(show(s));
      if (!std::holds_alternative<Frame>(s)) break;
    }
    if (more.empty()) break;
    buf.append(bytes(more));
    // Cleared so that the second round ends at the check above; otherwise the same bytes would be
    // appended again and left in the buffer, whose rest the caller compares.
    more = {};
  }
  return got;
}

TEST(SplitFrame, PerProtocol) {
  using P = Protocol;
  struct Case {
    P p;
    const char* input;
    const char* more;
    std::vector<std::string> want;
    const char* left;  // what stays in the buffer
  };
  // A status is four bytes under V1 and five from V2_0 on, plus a four-byte delay when its flags
  // say linked and not a transmitter. So 01 24 04 64 00 12 under V4_0 gives a five-byte frame and
  // leaves 12, an id still waiting for its value. A battery message grows from two bytes to four
  // at V3_0. The paired rows for 1C, 6D and 9C sit on either side of the protocol that brings the
  // id in.
  const Case cases[] = {
      {P::V2_1, "", "", {"need more"}, ""},
      {P::V2_1, "01 24", "", {"need more"}, "01 24"},
      // A linked receiver's status carries a delay: 9 bytes.
      {P::V2_1, "01 24 02 41 30", "C0 12 00 80", {"need more", "frame 01 24 02 41 30 C0 12 00 80", "need more"}, ""},
      {P::V1, "01 24 04 64 09 02", "", {"frame 01 24 04 64", "frame 09 02", "need more"}, ""},
      {P::V1, "01 24 0A 64 00 00 00 00", "", {"frame 01 24 0A 64 00 00 00 00", "need more"}, ""},
      {P::V4_0, "01 24 04 64 00 12", "", {"frame 01 24 04 64 00", "need more"}, "12"},
      {P::V2_1, "03 E4", "", {"frame 03 E4", "need more"}, ""},
      {P::V3_0, "03 E4", "F4 01", {"need more", "frame 03 E4 F4 01", "need more"}, ""},
      {P::V1, "1C 01", "", {"unrecognised 1C 01"}, ""},
      {P::V2_0, "1C 01", "", {"frame 1C 01", "need more"}, ""},
      {P::V1, "30 01", "", {"unrecognised 30 01"}, ""},
      {P::V2_0, "6D 01", "", {"unrecognised 6D 01"}, ""},
      {P::V2_1, "6D 01", "", {"frame 6D 01", "need more"}, ""},
      {P::V3_0, "9C 01", "", {"unrecognised 9C 01"}, ""},
      {P::V4_0, "9C 01", "", {"frame 9C 01", "need more"}, ""},
      {P::V2_1, "09 02 2D 24", "", {"frame 09 02", "frame 2D 24", "need more"}, ""},
      {P::V1, "3F 01 02 3D 00 80 A3 12 34", "56",
       {"frame 3F 01 02", "need more", "frame 3D 00 80 A3 12 34 56", "need more"}, ""},
      {P::V3_0, "18 38 12 12 00 00 00 80 53", "", {"frame 18 38 12", "frame 12 00 00 00 80", "need more"}, "53"},
      // Nothing marks where a message after an unknown id would start: all of it goes.
      {P::V4_0, "09 02 77 09 02 2D 24", "", {"frame 09 02", "unrecognised 77 09 02 2D 24"}, ""},
      {P::V4_0, "00", "", {"unrecognised 00"}, ""},
  };
  for (const auto& c : cases) {
    RxBuffer buf;
    EXPECT_EQ(split_all(c.p, c.input, c.more, buf), c.want) << to_string(c.p) << ": " << c.input;
    EXPECT_EQ(to_hex(buf.bytes()), c.left) << to_string(c.p) << ": " << c.input;
  }
}

// Splitting and decoding read one table: every message the splitter cuts out is long
// enough for the decoder, and every id the decoder reads fields from is one the
// splitter knows under the newest protocol.
TEST(SplitFrame, SplitAndDecodeAgreeOnEveryId) {
  for (Protocol p : kAll) {
    for (int id = 0; id < 256; ++id) {
      SCOPED_TRACE(to_string(p) + " id " + std::to_string(id));
      // The input is kMaxFrame bytes long, so NeedMore counts as a failure below. A zero flags
      // byte means an unlinked receiver, so this sweep meets the status without its delay.
      std::vector<std::uint8_t> in(kMaxFrame, 0);
      in[0] = static_cast<std::uint8_t>(id);
      RxBuffer buf;
      buf.append(in);
      const FrameSplit split = split_frame(buf, p);
      const auto decoded = decode(in, p);
      if (const auto* frame = std::get_if<Frame>(&split)) {
        // Decodes the cut frame without the zeros that follow it, so a splitter that cuts a
        // message too short shows up as an error here.
        const auto from_frame = decode(frame->bytes(), p);
        ASSERT_TRUE(from_frame.has_value()) << to_string(from_frame.error());
        // Other keeps every byte it was given; the rest must read alike.
        if (!std::holds_alternative<msg::Other>(*decoded)) {
          EXPECT_EQ(*from_frame, *decoded);
        }
      } else {
        EXPECT_TRUE(std::holds_alternative<Unrecognised>(split));
      }
      // decode does not refuse an id for being newer than the protocol: 1C under V1 reads as Mute,
      // though the splitter calls it unrecognised. So the id is tried again under V4_0, where the
      // splitter must know it.
      if (decoded && !std::holds_alternative<msg::Other>(*decoded)) {
        RxBuffer newest;
        newest.append(in);
        EXPECT_TRUE(std::holds_alternative<Frame>(split_frame(newest, Protocol::V4_0)));
      }
    }
  }
}

TEST(SplitFrame, ByteByByteArrivalGivesTheSameMessages) {
  const auto stream = bytes("01 24 0A 64 31 C0 12 00 80 03 E4 F4 01 18 38 80 09 03 1C 01 3D 01 02 03 04 05 06 53 FD");
  RxBuffer buf;
  std::vector<std::string> got;
  for (auto b : stream) {
    // Single bytes put a pause at each place inside a message. The splitter must answer NeedMore
    // there and keep what it has; Unrecognised would throw the started message away.
    buf.append(std::span(&b, 1));
    for (;;) {
      auto s = split_frame(buf, Protocol::V3_0);
      if (!std::holds_alternative<Frame>(s)) {
        ASSERT_TRUE(std::holds_alternative<NeedMore>(s));
        break;
      }
      got.push_back(show(s));
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"frame 01 24 0A 64 31 C0 12 00 80", "frame 03 E4 F4 01", "frame 18 38 80",
                                           "frame 09 03", "frame 1C 01", "frame 3D 01 02 03 04 05 06", "frame 53 FD"}));
  EXPECT_TRUE(buf.empty());
}

TEST(Decode, TooShortCounts) {
  using P = Protocol;
  struct Case {
    P p;
    const char* hex;
    std::size_t needed, got;
  };
  // Both counts include the id, and the needed one is the whole length, not the shortfall. It
  // depends on the flags byte: 01 24 02 41 30 is a linked receiver under V2_1, so it needs 5 + 4 =
  // 9 bytes. Half a temperature, as in 03 E4 10, is an error, not a battery without one.
  const Case cases[] = {
      {P::V4_0, "", 1, 0},
      {P::V1, "01 24 04", 4, 3},
      {P::V2_0, "01 24 04 64", 5, 4},
      {P::V1, "01 24 02 64 00 00 00", 8, 7},
      {P::V2_1, "01 24 02 41 30", 9, 5},
      {P::V4_0, "01 24 0A 41 30 00 00 00", 9, 8},
      {P::V2_1, "03", 2, 1},
      {P::V3_0, "03 E4", 4, 2},
      {P::V3_0, "03 E4 10", 4, 3},
      {P::V1, "12 00 00 00", 5, 4},
      {P::V1, "18 00", 3, 2},
      {P::V1, "3D 01 02 03 04 05", 7, 6},
      {P::V1, "09", 2, 1},
      {P::V1, "1C", 2, 1},
      {P::V1, "2D", 2, 1},
      {P::V1, "30", 2, 1},
      {P::V1, "53", 2, 1},
      {P::V1, "6D", 2, 1},
      {P::V1, "8D", 2, 1},
      {P::V1, "9C", 2, 1},
  };
  for (const auto& c : cases) {
    auto r = decode(bytes(c.hex), c.p);
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error(), FrameError::too_short(c.needed, c.got)) << c.hex << ": " << to_string(r.error());
  }
}

TEST(Decode, StatusFields) {
  using P = Protocol;
  // The fifth status byte, present from V2_0 on, has mute in bit 0 and the zone in its high half.
  // The zone has four bits under V2_0, so F6 gives code 15, but three from V2_1 on, where F6 gives
  // 7 and bit 1 is the attenuator. Bit 2 is auto reboot under V4_0 alone: 17 under V3_0 has it
  // set, yet the field stays unset.
  struct Case {
    P p;
    const char* hex;
    Status want;
  };
  const auto pct = [](std::uint8_t v, bool charging = false) { return Battery{Power::of_percent(v), charging}; };
  // In the flags byte bits 0 and 1 are the link, 2 and 3 the device type, 4 is quenzo, 5 and 6 are
  // the interface and 7 is a connected Dante input: 13 is linking (3), Rx (0) and quenzo. The
  // battery byte has charging in bit 7 above a value where 101 is external and 102 unknown. E5
  // drops the charging bit because the supply is external; E6 keeps it.
  const Case cases[] = {
      {P::V1, "01 24 04 64", {.channel = 36, .device_type = DeviceType::Tx, .battery = pct(100)}},
      {P::V1, "01 24 0A 64 C0 12 00 80",
       {.channel = 36, .device_type = DeviceType::Rp, .link = LinkState::Linked, .battery = pct(100),
        .delay = Delay{4800, true}}},
      {P::V2_0, "01 9D 13 E5 01",
       {.channel = 157, .device_type = DeviceType::Rx, .link = LinkState::Linking, .quenzo = true,
        .battery = {Power::external(), false}, .mute = true, .zone = Zone::None}},
      {P::V2_0, "01 24 00 E6 70",
       {.channel = 36, .device_type = DeviceType::Rx, .battery = {Power::unknown(), true}, .mute = false,
        .zone = Zone::from_code(7)}},
      {P::V2_0, "01 24 C0 32 F6",
       {.channel = 36, .device_type = DeviceType::Rx, .interface = Interface::Dante, .battery = pct(50),
        .mute = false, .zone = Zone::from_code(15)}},
      {P::V2_1, "01 24 C4 32 F6",
       {.channel = 36, .device_type = DeviceType::Tx, .interface = Interface::Dante, .battery = pct(50),
        .mute = false, .zone = Zone::from_code(7), .rx_attenuator = true}},
      {P::V3_0, "01 24 45 00 17",
       {.channel = 36, .device_type = DeviceType::Tx, .interface = Interface::Dante, .interface_connected = false,
        .battery = pct(0), .mute = true, .zone = Zone::Usa, .rx_attenuator = true}},
      {P::V4_0, "01 A5 E2 FF 24 00 00 00 00 77",
       {.channel = 165, .device_type = DeviceType::Rx, .link = LinkState::Linked, .interface = Interface::Unknown,
        .battery = {Power::unknown(), true}, .mute = false, .zone = Zone::Canada, .rx_attenuator = false,
        .auto_reboot = true, .delay = Delay{0, false}}},
  };
  for (const auto& c : cases) {
    auto r = decode(bytes(c.hex), c.p);
    ASSERT_TRUE(r) << c.hex << ": " << to_string(r.error());
    // The wanted status leaves out what the protocol does not carry, so equality also checks that
    // decode left those fields unset.
    EXPECT_EQ(*r, UnitMessage(msg::Ready{c.want})) << c.hex << "\n got " << to_debug(*r) << "\nwant "
                                                    << to_debug(c.want);
  }
}

TEST(Decode, Messages) {
  using P = Protocol;
  struct Case {
    P p;
    const char* hex;
    UnitMessage want;
  };
  // A signal byte has the loss in its top two bits and the strength in the lower six: 6A is 01 and
  // 42, so High at 42. A strength of 56 is read as 55 and 57 as 0, and top bits 11 mean None just
  // as 00 does. The link code is the low two bits, so FE is 2, linked. The delay word keeps its
  // flag in bit 31. A power byte is signed, except that 80 is read as 128.
  const Case cases[] = {
      {P::V2_1, "03 E4", msg::Battery{{Power::of_percent(100), true}, std::nullopt}},
      {P::V3_0, "03 57 98 FF", msg::Battery{{Power::of_percent(87), false}, -104}},
      {P::V4_0, "03 E5 DC 05", msg::Battery{{Power::external(), false}, 1500}},
      {P::V1, "09 FE", msg::LinkStatus{LinkState::Linked}},
      {P::V1, "09 07", msg::LinkStatus{LinkState::Linking}},
      {P::V1, "09 01", msg::LinkStatus{LinkState::NoLink}},
      {P::V1, "12 80 32 02 00", msg::Delay{{144000, false}}},
      {P::V1, "12 FF FF FF FF", msg::Delay{{0x7FFFFFFF, true}}},
      {P::V1, "18 38 39", msg::Signal{{55, Loss::None}, {0, Loss::None}}},
      {P::V1, "18 80 C0", msg::Signal{{0, Loss::Medium}, {0, Loss::None}}},
      {P::V1, "18 6A 95", msg::Signal{{42, Loss::High}, {21, Loss::Medium}}},
      {P::V1, "1C 01", msg::Mute{true}},  // ids are not refused by protocol here
      {P::V2_0, "1C 00", msg::Mute{false}},
      {P::V1, "2D 9D", msg::Channel{157}},
      {P::V2_0, "30 03", msg::Zone{Zone::EuropeUnlicensed}},
      {P::V2_0, "30 C8", msg::Zone{Zone::from_code(200)}},
      {P::V1, "3D 00 80 A3 12 34 56 FF", msg::LinkMac{{{0x00, 0x80, 0xA3, 0x12, 0x34, 0x56}}}},
      {P::V1, "53 80", msg::Tpc{128}},
      {P::V1, "53 81", msg::Tpc{-127}},
      {P::V1, "53 FD", msg::Tpc{-3}},
      {P::V1, "6D 02", msg::RxAttenuator{true}},
      {P::V1, "8D 00", msg::InterfaceConnected{false}},
      {P::V3_0, "9C 01", msg::AutoReboot{true}},
      {P::V4_0, "3F 01 02", msg::Other{{0x3F, 0x01, 0x02}}},
      {P::V4_0, "77", msg::Other{{0x77}}},
  };
  for (const auto& c : cases) {
    auto r = decode(bytes(c.hex), c.p);
    ASSERT_TRUE(r) << c.hex << ": " << to_string(r.error());
    EXPECT_EQ(*r, c.want) << c.hex << ": got " << to_debug(*r);
  }
}

TEST(Encode, Bytes) {
  using P = Protocol;
  struct Case {
    P p;
    UnitMessage m;
    const char* hex;
  };
  // Flags add up bit by bit: C6 is 80 for connected, 40 for Dante, 04 for Tx and 02 for linked.
  // Values too large are cut to size: a strength of 99 goes out as 55, hex 37, and Medium adds 80
  // to make B7. Zone 9 under V2_1 keeps three bits and becomes 1, so 10 + 02 + 01 gives 13. Fields
  // the protocol lacks are dropped without an error, and a missing temperature under V3_0 is
  // written as zero.
  const Case cases[] = {
      // NoLink is written as link code 1; a percentage above 100 is capped.
      {P::V1,
       msg::Ready{{.channel = 36, .device_type = DeviceType::Tx, .battery = {Power::of_percent(150), true},
                   .mute = true}},
       "01 24 05 E4"},
      // A 2.0 unit's zone field has four bits: codes 8 to 15 survive.
      {P::V2_0,
       msg::Ready{{.channel = 36, .device_type = DeviceType::Rx, .mute = true, .zone = Zone::from_code(9),
                   .rx_attenuator = true, .auto_reboot = true}},
       "01 24 01 66 91"},
      {P::V2_1,
       msg::Ready{{.channel = 36, .device_type = DeviceType::Rx, .mute = true, .zone = Zone::from_code(9),
                   .rx_attenuator = true, .auto_reboot = true}},
       "01 24 01 66 13"},
      {P::V4_0,
       msg::Ready{{.channel = 36, .device_type = DeviceType::Rx, .zone = Zone::EuropeLicensed, .auto_reboot = true}},
       "01 24 01 66 44"},
      // A linked receiver without a delay still sends the delay word.
      {P::V2_1,
       msg::Ready{{.channel = 40, .device_type = DeviceType::Rx, .link = LinkState::Linked,
                   .battery = {Power::external(), false}}},
       "01 28 02 65 00 00 00 00 00"},
      {P::V1,
       msg::Ready{{.channel = 40, .device_type = DeviceType::Rp, .link = LinkState::Linked,
                   .delay = Delay{0xFFFFFFFF, false}}},
       "01 28 0A 66 FF FF FF 7F"},
      // A linked transmitter carries no delay; a connected Dante input sets bit 7.
      {P::V1,
       msg::Ready{{.device_type = DeviceType::Tx, .link = LinkState::Linked, .interface = Interface::Dante,
                   .battery = {Power::unknown(), false}, .delay = Delay{4800, true}}},
       "01 00 C6 66"},
      {P::V1,
       msg::Ready{{.device_type = DeviceType::Rx, .interface = Interface::Aes, .battery = {Power::unknown(), false}}},
       "01 00 21 66"},
      {P::V2_1, msg::Battery{{Power::of_percent(87), true}, 300}, "03 D7"},
      {P::V3_0, msg::Battery{{Power::of_percent(87), true}, std::nullopt}, "03 D7 00 00"},
      {P::V3_0, msg::Battery{{Power::external(), false}, -2}, "03 65 FE FF"},
      {P::V1, msg::LinkStatus{LinkState::NoLink}, "09 01"},
      {P::V1, msg::Delay{{4800, true}}, "12 C0 12 00 80"},
      {P::V1, msg::Signal{{99, Loss::Medium}, {16, Loss::High}}, "18 B7 50"},
      {P::V1, msg::Tpc{-3}, "53 FD"},
      {P::V1, msg::Zone{Zone::from_code(9)}, "30 09"},
      {P::V1, msg::Other{{}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(encode(c.m, c.p)), c.hex) << to_debug(c.m);
}

// Statuses with exactly the settings each protocol carries, so decoding gives them back.
std::vector<Status> statuses_for(Protocol p) {
  // Crosses three device types, three links and four interfaces into 36 statuses. The counter n
  // runs from 1 to 36 and varies the other fields, so the channels are 37 to 72.
  std::vector<Status> base;
  int n = 0;
  for (auto kind : {DeviceType::Tx, DeviceType::Rx, DeviceType::Rp}) {
    for (auto link : {LinkState::NoLink, LinkState::Linked, LinkState::Linking}) {
      for (auto iface : {Interface::Analog, Interface::Aes, Interface::Dante, Interface::Unknown}) {
        ++n;
        Status s{.channel = static_cast<std::uint8_t>(36 + n), .device_type = kind, .link = link,
                 .quenzo = n % 2 == 0, .interface = iface,
                 .interface_connected = iface != Interface::Dante || n % 3 != 0};
        // An external supply is not marked as charging, because decode drops that bit and the
        // status would come back different. The percentage stays within 0 to 100, where encode
        // does not cap it: n = 34 gives 102 % 101 = 1.
        s.battery = n % 5 == 0   ? Battery{Power::external(), false}
                    : n % 7 == 0 ? Battery{Power::unknown(), n % 2 == 0}
                                 : Battery{Power::of_percent(static_cast<std::uint8_t>(n * 3 % 101)), n % 2 == 1};
        // Keeps the code within the status field's width: n = 9 stays 9 under V2_0 and becomes 1
        // under later protocols.
        const std::uint8_t zone_bits = p == Protocol::V2_0 ? 0x0F : 0x07;
        if (p >= Protocol::V2_0) {
          s.mute = n % 2 == 1;
          s.zone = Zone::from_code(static_cast<std::uint8_t>(n & zone_bits));
        }
        if (p >= Protocol::V2_1) s.rx_attenuator = n % 3 == 0;
        if (p == Protocol::V4_0) s.auto_reboot = n % 4 == 0;
        // The same condition under which the wire has a delay word. The largest value, 32 * 4800 =
        // 153600, fits easily in its 31 bits.
        if (link == LinkState::Linked && kind != DeviceType::Tx)
          s.delay = Delay{static_cast<std::uint32_t>(n) * 4800u, n % 2 == 0};
        base.push_back(s);
      }
    }
  }
  return base;
}

TEST(RoundTrip, EveryMessageEveryProtocol) {
  for (auto p : kAll) {
    std::vector<UnitMessage> messages;
    for (const auto& s : statuses_for(p)) messages.push_back(msg::Ready{s});
    // Before V3_0 the battery message has no room for a temperature, so one given here would not
    // come back.
    const std::optional<std::int16_t> temp = p >= Protocol::V3_0 ? std::optional<std::int16_t>(-300) : std::nullopt;
    // These values sit at or inside the limits of their fields, such as 55 for a strength and
    // 0x7FFFFFFF for a delay. A zone sent by itself has a full byte, so code 250 survives, which a
    // status would cut. Ids newer than p are included, since encode and decode take them under any
    // protocol.
    messages.insert(messages.end(), {
        msg::Battery{{Power::of_percent(0), true}, temp},
        msg::Battery{{Power::unknown(), false}, temp},
        msg::LinkStatus{LinkState::Linking},
        msg::Delay{{0x7FFFFFFF, true}},
        msg::Signal{{55, Loss::High}, {3, Loss::Medium}},
        msg::Mute{true},
        msg::Channel{165},
        msg::Zone{Zone::from_code(250)},
        msg::LinkMac{{{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x01}}},
        msg::Tpc{128},
        msg::Tpc{-127},
        msg::RxAttenuator{true},
        msg::InterfaceConnected{true},
        msg::AutoReboot{false},
        msg::Other{{0x3F, 0x00, 0x00}},
    });
    for (const auto& m : messages) {
      const auto wire = encode(m, p);
      auto back = decode(wire, p);
      ASSERT_TRUE(back) << to_string(p) << " " << to_hex(wire) << ": " << to_string(back.error());
      EXPECT_EQ(*back, m) << to_string(p) << " " << to_hex(wire) << "\n got " << to_debug(*back) << "\nwant "
                          << to_debug(m);
      // What a unit writes, the splitter takes off as exactly one message where the protocol knows the id.
      RxBuffer buf;
      buf.append(wire);
      auto split = split_frame(buf, p);
      if (auto* f = std::get_if<Frame>(&split)) {
        EXPECT_EQ(to_hex(f->bytes()), to_hex(wire)) << to_string(p);
        EXPECT_TRUE(buf.empty());
      } else {
        // Reached by ids newer than the protocol, such as 9C under V3_0. NeedMore fails here, as
        // it would mean that encode wrote less than the splitter expects.
        EXPECT_TRUE(std::holds_alternative<Unrecognised>(split)) << to_string(p) << " " << to_hex(wire);
      }
    }
  }
}

}  // namespace
}  // namespace omvela
