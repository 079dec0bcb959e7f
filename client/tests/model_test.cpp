#include "client/src/lib/error.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/lib/unicode_tables.hpp"
#include "client/src/model/model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace omvela {
namespace {

TEST(ModelText, DisplayForms) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {to_string(Protocol::V1), "1"},
      {to_string(Protocol::V2_1), "2.1"},
      {to_string(Version{4, 10}), "4.10"},
      {to_string(DeviceType::Rp), "RP"},
      {to_string(LinkState::Linking), "linking mode"},
      {to_string(Zone::from_code(5)), "zone 5"},
      {to_string(Zone::from_code(0)), "none"},
      {to_string(Zone::from_code(3)), "Europe (unlicensed)"},
      {to_string(Interface::Aes), "AES3"},
      {to_string(Interface::Unknown), "unknown"},
      {to_string(Battery{Power::of_percent(87), true}), "87% (charging)"},
      {to_string(Battery{Power::unknown(), true}), "unknown (charging)"},
      {to_string(Battery{Power::external(), false}), "external power"},
      {to_string(Delay{4800, true}), "100.00 ms (4800 samples)"},
      {to_string(Delay{1, false}), "0.02 ms (1 samples) [off]"},
      {to_string(Delay{0, true}), "0.00 ms (0 samples)"},
      {to_string(Delay{144000, false}), "3000.00 ms (144000 samples) [off]"},
      {to_string(Signal{55, Loss::None}), "55/55"},
      {to_string(Signal{0, Loss::Medium}), "0/55 (medium loss)"},
      {to_string(Signal{42, Loss::High}), "42/55 (high loss)"},
      {to_string(LinkMac{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}}), "0A:0B:0C:0D:0E:0F"},
      {to_string(TemperatureClass::Hot), "hot"},
      {fmt::format("{}", Zone::Usa), "USA"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ModelText, StructuralForms) {
  EXPECT_EQ(to_debug(Command::set_zone(Zone::from_code(9))), "SetZone(Other(9))");
  EXPECT_EQ(to_debug(Command::mute(true)), "Mute(true)");
  EXPECT_EQ(to_debug(Command::set_delay(4800)), "SetDelay(4800)");
  EXPECT_EQ(to_debug(Command::set_tpc(-3)), "SetTpc(-3)");
  EXPECT_EQ(to_debug(Command::set_zone(Zone::Usa)), "SetZone(Usa)");
  EXPECT_EQ(to_debug(Command(CommandKind::GetMute)), "GetMute");
  EXPECT_EQ(to_debug(Battery{Power::of_percent(87), false}), "Battery { level: Percent(87), charging: false }");
}

TEST(Model, ZoneCodesRoundTrip) {
  for (int code = 0; code < 256; ++code) {
    auto z = Zone::from_code(static_cast<std::uint8_t>(code));
    EXPECT_EQ(z.code(), code);
    EXPECT_EQ(z.kind() == Zone::Kind::Other, code >= 5);
  }
}

TEST(Model, CommandNeeds) {
  EXPECT_EQ(Command(CommandKind::GetReady).needs(), Protocol::V1);
  EXPECT_EQ(Command(CommandKind::GetZone).needs(), Protocol::V2_0);
  EXPECT_EQ(Command::mute(false).needs(), Protocol::V2_0);
  EXPECT_EQ(Command(CommandKind::GetRxAttenuator).needs(), Protocol::V2_1);
  EXPECT_EQ(Command::set_auto_reboot(true).needs(), Protocol::V4_0);
  EXPECT_EQ(Command(CommandKind::Reboot).needs(), Protocol::V1);
}

TEST(Model, TemperatureClassBoundaries) {
  struct Case {
    std::int16_t raw;
    DeviceType kind;
    TemperatureClass want;
  };
  const Case cases[] = {
      {-105, DeviceType::Rp, TemperatureClass::Cold}, {-104, DeviceType::Rp, TemperatureClass::Normal},
      {1429, DeviceType::Rp, TemperatureClass::Normal}, {1430, DeviceType::Rp, TemperatureClass::Hot},
      {0, DeviceType::Tx, TemperatureClass::Cold},      {1, DeviceType::Tx, TemperatureClass::Normal},
      {2039, DeviceType::Rx, TemperatureClass::Normal}, {2040, DeviceType::Tx, TemperatureClass::Hot},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.raw, c.kind), c.want) << c.raw;
}

TEST(ErrorText, KindsAndCauses) {
  EXPECT_EQ(to_string(Error::proto(FrameError::too_short(5, 4))),
            "protocol error: message too short: needed 5 bytes, got 4");
  EXPECT_EQ(to_string(FrameError::bad_handshake(0x0A)), "unexpected HMI version reply id 0x0A (expected 0x7A)");
  EXPECT_EQ(to_string(Error::unsupported(Command::mute(true), Protocol::V2_0, Protocol::V1)),
            "Mute(true) needs HMI firmware 2.0 or later; this unit runs protocol 1");
  EXPECT_EQ(to_string(Error::unsupported_firmware(Version{5, 1})),
            "HMI firmware 5.1 is not one the original app supports (use --dialect to force one)");
  EXPECT_EQ(to_string(Error::timeout("waiting for x")), "timed out waiting for x");
  EXPECT_EQ(to_string(Error::disconnected("unit went silent")), "connection closed: unit went silent");
  EXPECT_EQ(to_string(Error::http("nope")), "HTTP: nope");
  EXPECT_EQ(to_string(Error::other("plain")), "plain");
  EXPECT_FALSE(Error::timeout("x").cause());

  auto io = Error::io(std::make_error_code(std::errc::connection_refused));
  Failure f = Failure(io).context("connecting to 127.0.0.1:1");
  // The reason is named once: the error's own text already ends with its cause.
  EXPECT_EQ(f.full(), "connecting to 127.0.0.1:1: I/O error: Connection refused");
  EXPECT_EQ(*io.cause(), "Connection refused");
  EXPECT_EQ(Failure(Error::proto(FrameError::too_short(5, 4))).full(),
            "protocol error: message too short: needed 5 bytes, got 4");
}

TEST(TextHelpers, Hex) {
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{0x01, 0x0A, 0xFF}), "01 0A FF");
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{0x00}), "00");
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{}), "");
  const std::vector<std::uint8_t> many(1000, 0x7F);
  EXPECT_EQ(to_hex_cut(std::span(many).first(4), 4), "7F 7F 7F 7F");
  EXPECT_EQ(to_hex_cut(std::span(many).first(5), 4), "7F 7F 7F 7F ... (5 bytes)");
  EXPECT_EQ(to_hex_cut(many).size(), std::string("7F").size() * 32 + 31 + std::string(" ... (1000 bytes)").size());

  const std::vector<std::uint8_t> hs{0x79, 0, 0, 0, 0};
  for (auto text : {"79 00 00 00 00", "79:00:00:00:00", "79-00-00-00-00", "79,00,00,00,00", "7900000000"})
    EXPECT_EQ(parse_hex(text), hs) << text;
  EXPECT_EQ(parse_hex("a:b:c:d"), (std::vector<std::uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(parse_hex(" : "), std::vector<std::uint8_t>{});
  EXPECT_EQ(parse_hex(""), std::vector<std::uint8_t>{});
  for (auto bad : {"1-23", "0x79", "79\t00", "é1"}) EXPECT_FALSE(parse_hex(bad)) << bad;
}

TEST(TextHelpers, UnitAddresses) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.20:10001"},
      {"192.168.1.20:30001", "192.168.1.20:30001"},
      {"127.0.0.1:0", nullptr},
      {"[::1]:0", nullptr},
      {"127.0.0.1:1", "127.0.0.1:1"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"0.0.0.0:1", "0.0.0.0:1"},
      {"[fe80::1]:10001", "[fe80::1]:10001"},
      {"fe80::1", "[fe80::1]:10001"},
      {"unit.local", nullptr},
      {" 192.168.1.20", nullptr},
      {"192.168.1.20:70000", nullptr},
      {"192.168.1", nullptr},
      {"192.168.1.20:", nullptr},
      {"192.168.1.20:+5", nullptr},
      {"[fe80::1%1]:5", nullptr},
      {"", nullptr},
  };
  EXPECT_EQ(read_unit_addr("127.0.0.1:0").error(), UnitAddrFault::PortZero);
  EXPECT_EQ(read_unit_addr("127.0.0.1:00000").error(), UnitAddrFault::PortZero);
  EXPECT_EQ(read_unit_addr("unit.local:0").error(), UnitAddrFault::NotAnAddress);
  // A port past 65535 after a good IP is a wrong port, not a wrong address.
  EXPECT_EQ(read_unit_addr("127.0.0.1:99999").error(), UnitAddrFault::PortOutOfRange);
  EXPECT_EQ(read_unit_addr("[::1]:65536").error(), UnitAddrFault::PortOutOfRange);
  EXPECT_EQ(read_unit_addr("127.0.0.1:000000000000000000099999").error(), UnitAddrFault::PortOutOfRange);
  EXPECT_EQ(read_unit_addr("unit.local:99999").error(), UnitAddrFault::NotAnAddress);
  EXPECT_EQ(read_unit_addr("127.0.0.1:+5").error(), UnitAddrFault::NotAnAddress);
  EXPECT_EQ(read_unit_addr("127.0.0.1:").error(), UnitAddrFault::NotAnAddress);
  for (const auto& c : cases) {
    auto ep = parse_unit_addr(c.text);
    if (!c.want) {
      EXPECT_FALSE(ep) << c.text;
    } else {
      ASSERT_TRUE(ep) << c.text;
      EXPECT_EQ(endpoint_text(*ep), c.want);
    }
  }
}

TEST(TextHelpers, QuotedAndEscaped) {
  EXPECT_EQ(quoted("Stage \"A\""), "\"Stage \\\"A\\\"\"");
  EXPECT_EQ(quoted("a\\b\t\r\n"), "\"a\\\\b\\t\\r\\n\"");
  EXPECT_EQ(quoted(std::string_view("x\0y", 3)), "\"x\\0y\"");
  EXPECT_EQ(quoted("\x1b[2J"), "\"\\u{1b}[2J\"");
  EXPECT_EQ(quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(quoted("e\xcc\x81"), "\"e\\u{301}\"");
  // What shows as nothing is spelled out, so that names that look the same are told apart.
  EXPECT_EQ(quoted("Sta\u00ADge\u3164\U000E0041"), "\"Sta\\u{ad}ge\\u{3164}\\u{e0041}\"");
  // Bytes F5 to FF start no sequence, whatever follows them.
  EXPECT_EQ(quoted("a\xf8\x80\x80z"), "\"a\\xf8\\x80\\x80z\"");
  EXPECT_EQ(escape_controls("Stage\x1b[31m"), "Stage\\u{1b}[31m");
  EXPECT_EQ(escape_controls("caf\xc3\xa9 \"ok\""), "caf\xc3\xa9 \"ok\"");
  EXPECT_EQ(escape_controls("a\xc2\x9b"), "a\\u{9b}");
}

// What a unit or a module sends, as every face shows it: no control character, no
// invalid UTF-8; and a body that is no text is never quoted.
TEST(TextHelpers, CleanTextAndBodiesThatAreNoText) {
  struct Case {
    std::string in, blank, keep;
  };
  const Case cases[] = {
      {"Stage left", "Stage left", "Stage left"},
      {"\x1b[2J\x1b]0;title\x07 ok", "[2J]0;title ok", "[2J]0;title ok"},
      {"tab\there\r\nnext\vline\x0c", "tab here  next line ", "tab\there\r\nnextline"},
      {"del\x7f nel\xc2\x85 csi\xc2\x9b[1m", "del nel  csi[1m", "del nel csi[1m"},
      {std::string("nul\0!", 5), "nul!", "nul!"},
      {"latin1 \xe9t\xe9 \xf0\x9f", "latin1 \uFFFDt\uFFFD \uFFFD", "latin1 \uFFFDt\uFFFD \uFFFD"},
      {"B\u00FChne \u00A0 \u202Eevil", "B\u00FChne \u00A0 evil", "B\u00FChne \u00A0 evil"},
      // Line and paragraph separators are line breaks like the others.
      {"one\u2028two\u2029three", "one two three", "one\ntwo\nthree"},
      // Zero-width characters join emoji and scripts: they stay in any text but a name.
      {"\U0001F469\u200D\U0001F4BB a\u200Bb\u2060\uFEFF", "\U0001F469\u200D\U0001F4BB a\u200Bb\u2060\uFEFF",
       "\U0001F469\u200D\U0001F4BB a\u200Bb\u2060\uFEFF"},
      {"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},  // right-to-left letters
      {"a\u2065b\u206Ac\u200Ad", "a\u2065b\u206Ac\u200Ad", "a\u2065b\u206Ac\u200Ad"},  // beside the controls
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_text(c.in), c.blank) << escape_controls(c.in);
    EXPECT_EQ(clean_text(c.in, LineBreaks::Keep), c.keep) << escape_controls(c.in);
  }
  // Every direction control is dropped, wherever it stands: an unclosed U+202E would
  // turn the rest of a terminal's line around.
  for (char32_t cp : {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C}) {
    std::string control;
    append_utf8(control, cp);
    const std::string in = control + "Venue" + control + " Wi-Fi" + control;
    EXPECT_EQ(clean_text(in), "Venue Wi-Fi") << escape_controls(in);
    EXPECT_EQ(clean_text(in, LineBreaks::Keep), "Venue Wi-Fi") << escape_controls(in);
    EXPECT_EQ(omvela::quoted(in), fmt::format("\"\\u{{{0:x}}}Venue\\u{{{0:x}}} Wi-Fi\\u{{{0:x}}}\"", static_cast<std::uint32_t>(cp)));
  }

  EXPECT_EQ(not_text("<html><body>Bad request</body></html>\r\n"), std::nullopt);
  EXPECT_EQ(not_text("\x1b[2J clears the screen: only a little of this text is control"), std::nullopt);
  EXPECT_EQ(not_text(""), std::nullopt);
  EXPECT_EQ(not_text(std::string("a\0b", 3)), "3 bytes that are not text");
  EXPECT_EQ(not_text(std::string("\x1f\x8b\x08\x00\xd3\xa1\x7f\xff\xfe\x01\x02\x03", 12)), "12 bytes that are not text");
  EXPECT_EQ(not_text("\x1b[2J\x1b]0;title\x07"), "14 bytes that are not text");
  std::string latin1;
  for (int i = 0; i < 64; ++i) latin1 += "\xe9t";
  EXPECT_EQ(not_text(latin1), "128 bytes that are not text");
}

// Where Debian's unicode-data package puts the files the tables were made from.
constexpr const char* kUnicodeData = "/usr/share/unicode";

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// The ranges of the data lines ("0041..005A ; value # comment") whose value is `value`,
// sorted, touching ranges joined, as scripts/gen-unicode-tables writes them. Only the
// ranges count: the file's own version line says nothing of whether the table fits.
Ranges ranges_in(std::istream& file, std::string_view value) {
  Ranges ranges;
  const std::regex data_line(R"(([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*([^#]*?)\s*(#.*)?)");
  for (std::string line; std::getline(file, line);) {
    std::smatch m;
    if (line.starts_with('#') || !std::regex_match(line, m, data_line) || m[3].str() != value) continue;
    const auto first = static_cast<char32_t>(std::stoul(m[1], nullptr, 16));
    const auto last = m[2].matched ? static_cast<char32_t>(std::stoul(m[2], nullptr, 16)) : first;
    ranges.emplace_back(first, last);
  }
  std::ranges::sort(ranges);
  Ranges joined;
  for (const auto& r : ranges) {
    if (!joined.empty() && r.first <= joined.back().second + 1) joined.back().second = std::max(joined.back().second, r.second);
    else joined.push_back(r);
  }
  return joined;
}

template <class Table>
Ranges ranges_of(const Table& table) {
  Ranges out;
  for (const auto& r : table) out.emplace_back(r.first, r.last);
  return out;
}

// The ranges of one Joining_Type in the joining table, joined as in the data.
Ranges joining_ranges(unicode::Joining type) {
  Ranges out;
  for (const auto& r : unicode::kJoiningTypes) {
    if (r.type != type) continue;
    if (!out.empty() && r.first == out.back().second + 1) out.back().second = r.last;
    else out.emplace_back(r.first, r.last);
  }
  return out;
}

struct UnicodeTable {
  const char* file;   // under kUnicodeData
  const char* value;  // the property or value its lines carry
  Ranges table;
};

// Compares each table with its file; a missing file is named in `missing` instead.
void expect_tables_match(const std::vector<UnicodeTable>& tables, std::string& missing) {
  for (const auto& t : tables) {
    const auto path = fmt::format("{}/{}", kUnicodeData, t.file);
    std::ifstream file(path);
    if (!file) {
      if (!missing.contains(path)) missing += missing.empty() ? path : ", " + path;
      continue;
    }
    const auto ranges = ranges_in(file, t.value);
    ASSERT_FALSE(ranges.empty()) << "no " << t.value << " line in " << path;
    EXPECT_EQ(t.table, ranges) << t.value << " in " << path << ": run scripts/gen-unicode-tables";
  }
}

// The committed table holds exactly the Default_Ignorable_Code_Point ranges of the
// Unicode data on this machine: a newer Unicode release that changes them fails here
// until scripts/gen-unicode-tables is run on it, and one that does not passes.
TEST(TextHelpers, TheDefaultIgnorableTableIsUnicodesOwn) {
  std::string missing;
  expect_tables_match({{"DerivedCoreProperties.txt", "Default_Ignorable_Code_Point", ranges_of(unicode::kDefaultIgnorable)}},
                      missing);
  if (!missing.empty()) {
    GTEST_SKIP() << missing << " is missing (Debian's unicode-data package): "
                 << "the Default_Ignorable_Code_Point table is not compared with the Unicode data";
  }
}

// The same for the tables that say where a joiner or an emoji selector belongs.
TEST(TextHelpers, TheJoinerTablesAreUnicodesOwn) {
  std::string missing;
  expect_tables_match(
      {
          {"extracted/DerivedCombiningClass.txt", "9", ranges_of(unicode::kVirama)},
          {"extracted/DerivedJoiningType.txt", "D", joining_ranges(unicode::Joining::Dual)},
          {"extracted/DerivedJoiningType.txt", "L", joining_ranges(unicode::Joining::Left)},
          {"extracted/DerivedJoiningType.txt", "R", joining_ranges(unicode::Joining::Right)},
          {"extracted/DerivedJoiningType.txt", "T", joining_ranges(unicode::Joining::Transparent)},
          {"emoji/emoji-data.txt", "Extended_Pictographic", ranges_of(unicode::kExtendedPictographic)},
          {"emoji/emoji-data.txt", "Emoji_Modifier", ranges_of(unicode::kEmojiModifier)},
      },
      missing);
  // The joining table is one table of four types: sorted and without overlaps, so
  // that its look-up finds the one range that can hold a character.
  for (std::size_t i = 1; i < unicode::kJoiningTypes.size(); ++i)
    EXPECT_GT(unicode::kJoiningTypes[i].first, unicode::kJoiningTypes[i - 1].last) << i;
  if (!missing.empty()) {
    GTEST_SKIP() << missing << " missing (Debian's unicode-data package): those tables are not compared with the "
                 << "Unicode data";
  }
}

// A data file of a newer release with the same ranges, written in another order and
// split otherwise, reads as the committed table; one range moved by one does not.
TEST(TextHelpers, ATableIsComparedByItsRangesNotByTheDataVersion) {
  auto file_text = [](const Ranges& ranges) {
    std::string text = "# DerivedCoreProperties-99.0.0.txt\n# Date: 2099-01-01\n\n";
    text += "0041..005A    ; Alphabetic # Lu  [26] LATIN CAPITAL LETTER A..LATIN CAPITAL LETTER Z\n";
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      const auto [first, last] = *it;
      if (first == last) {
        text += fmt::format("{:04X}          ; Default_Ignorable_Code_Point # Cf\n", static_cast<std::uint32_t>(first));
      } else {
        // Each range in two pieces that touch, as the data lists ranges of different
        // general categories.
        text += fmt::format("{:04X}..{:04X} ; Default_Ignorable_Code_Point # Cn\n", static_cast<std::uint32_t>(first + 1),
                            static_cast<std::uint32_t>(last));
        text += fmt::format("{:04X}          ; Default_Ignorable_Code_Point # Cf\n", static_cast<std::uint32_t>(first));
      }
    }
    return text;
  };
  const auto table = ranges_of(unicode::kDefaultIgnorable);
  std::istringstream newer(file_text(table));
  EXPECT_EQ(ranges_in(newer, "Default_Ignorable_Code_Point"), table);

  auto moved = table;
  ++moved[3].second;
  std::istringstream changed(file_text(moved));
  EXPECT_NE(ranges_in(changed, "Default_Ignorable_Code_Point"), table);
}

// The look-up finds every character of the table and nothing beside it, in every plane.
TEST(TextHelpers, DefaultIgnorableLookUp) {
  const auto& table = unicode::kDefaultIgnorable;
  std::size_t in_table = 0;
  for (const auto& r : table) in_table += r.last - r.first + 1;
  std::size_t found = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool listed = std::ranges::any_of(table, [&](const auto& r) { return cp >= r.first && cp <= r.last; });
    ASSERT_EQ(is_default_ignorable(cp), listed) << fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp));
    found += listed;
  }
  EXPECT_EQ(found, in_table);
  for (char32_t cp : {0x00AD, 0x034F, 0x061C, 0x115F, 0x17B4, 0x180E, 0x200B, 0x202E, 0x2062, 0x2063, 0x3164, 0xFE0F,
                      0xFEFF, 0x1D173, 0xE0041, 0xE0FFF})
    EXPECT_TRUE(is_default_ignorable(cp)) << fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp));
  for (char32_t cp : {0x0000, 0x0020, 0x00AC, 0x00AE, 0x2028, 0x2029, 0x200A, 0xFFFD, 0x1D172, 0xE1000, 0x10FFFF})
    EXPECT_FALSE(is_default_ignorable(cp)) << fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp));
}

// A document shown as it stands: controls, line separators, direction controls and
// what shows as nothing become escapes; letters of any script and emoji stay.
TEST(TextHelpers, EscapeInvisible) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"Venue Wi-Fi", "Venue Wi-Fi"},
      {"\u202Eevil", "\\u{202e}evil"},
      {"\u2066Venue\u2069 \u2067x\u2068", "\\u{2066}Venue\\u{2069} \\u{2067}x\\u{2068}"},
      {"a\u200Eb\u200Fc\u061Cd\u202Ae", "a\\u{200e}b\\u{200f}c\\u{61c}d\\u{202a}e"},
      {"one\u2028two\u2029", "one\\u{2028}two\\u{2029}"},
      {"Off\u200Bice\uFEFF", "Off\\u{200b}ice\\u{feff}"},
      {"Sta\u00ADge \u3164 \U0001D173\U000E0041", "Sta\\u{ad}ge \\u{3164} \\u{1d173}\\u{e0041}"},
      {"\x1b[2J\tbell\a\xc2\x9b", "\\u{1b}[2J\\tbell\\u{7}\\u{9b}"},
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
      {"B\u00FChne \u05E9\u05DC\u05D5\u05DD \U0001F3A4 e\u0301", "B\u00FChne \u05E9\u05DC\u05D5\u05DD \U0001F3A4 e\u0301"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_invisible(c.in), c.want) << escape_controls(c.in);
}

// A text cut to a bound ends with "…"; a cut by bytes fits the bound with it, as a
// network name of 32 bytes fills a column of 32. Neither splits a character.
TEST(TextHelpers, CutsEndWithAnEllipsisAndNeverSplitACharacter) {
  std::string umlauts;  // 17 characters of two bytes each
  for (int i = 0; i < 17; ++i) umlauts += "\u00FC";
  struct Case {
    std::string in;
    std::string by_32_chars, by_32_bytes;
  };
  const std::string x32(32, 'x'), x29(29, 'x'), ellipsis = "\u2026";
  const Case cases[] = {
      {"", "", ""},
      {x32, x32, x32},
      {x32 + "y", x32 + ellipsis, x29 + ellipsis},
      {std::string(200, 'x'), x32 + ellipsis, x29 + ellipsis},
      {umlauts.substr(0, 32), umlauts.substr(0, 32), umlauts.substr(0, 32)},
      {umlauts, umlauts, umlauts.substr(0, 28) + ellipsis},
      {x32.substr(0, 30) + umlauts, x32.substr(0, 30) + umlauts.substr(0, 4) + ellipsis, x29 + ellipsis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_chars(c.in, 32), c.by_32_chars) << c.in;
    EXPECT_EQ(cut_bytes(c.in, 32), c.by_32_bytes) << c.in;
  }
}

}  // namespace
}  // namespace omvela
