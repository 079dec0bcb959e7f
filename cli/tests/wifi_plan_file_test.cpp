/*
 * Covers the way from a TOML settings file to a Wi-Fi plan. parse_wifi_file turns text into
 * entries and reports faults with their line and column, while check_wifi_file starts from a path,
 * applies the rules for names, passphrases and ciphers, and returns either a plan or one error.
 * The template text goes through both, so the example, the reader and the rules cannot drift apart
 * unnoticed. network_from_args is held to the same network rules for values given on the command
 * line. Tests that need a real file write it to a temporary directory that is removed after each
 * test.
 */
#include "cli/src/wifi/plan_file.hpp"
#include "cli/src/wifi/plan_toml.hpp"
#include "cli/src/wifi/template.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace omvela::cli {
namespace {

// Without a newline, rfind gives npos, and npos + 1 wraps to 0, so a one-line text comes back
// whole.
std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }
// Without a newline, the length is npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The text is repeated here in full so that an edit to the template has to be made twice, on
// purpose.
TEST(WifiTemplate, IsTheExactExampleText) {
  const char* lines[] = {
      "# Wi-Fi settings for OMVELA PRO units, for `omvela wifi apply FILE UNIT...` (or `--all`).",
      "# This file holds passwords in plain text: keep it somewhere private.",
      "",
      "# Networks each unit may join, at most 4. They replace the unit's saved networks.",
      "# While a unit is not connected, its Wi-Fi module looks for each of these in turn and joins",
      "# the first one it finds. There is no priority order. The module is 2.4 GHz only.",
      "# Leave out every [[network]] to keep the saved networks and only change [access_point].",
      "",
      "[[network]]",
      "ssid = \"Venue Wi-Fi\"",
      "passphrase = \"hall keyphrase\"",
      "# security = \"wpa2\"       # wpa2 (the default), wpa or none",
      "# encryption = \"ccmp\"     # ccmp (the default for wpa2), tkip (the default for wpa) or both",
      "",
      "[[network]]",
      "ssid = \"Office\"",
      "passphrase = \"backstage entry\"",
      "",
      "# Optional: each unit's own access point (the one it serves at 192.168.0.1).",
      "# Units ship with it open. A password takes effect at once, before the restart.",
      "# If you lose the password, you can only reach a unit through a saved network.",
      "[access_point]",
      "passphrase = \"stage keycode\"   # WPA2, 8 to 63 characters",
      "# open = true                  # instead: remove the password again",
  };
  std::string expected;
  // Every line ends in CRLF, the last one included, so the template also ends with a line break.
  for (const char* line : lines) expected += std::string(line) + "\r\n";
  EXPECT_EQ(kWifiTemplate, expected);
  // The fixed size in bytes also fails when the template and the list above are changed together.
  EXPECT_EQ(kWifiTemplate.size(), 1184u);
}

// The template leaves its security and encryption lines commented out. Security then reads as
// wpa2, but encryption stays unset, because its default depends on the security and is filled in
// only when check_wifi_file builds the plan.
TEST(WifiFileReader, ReadsTheTemplate) {
  auto file = parse_wifi_file(kWifiTemplate);
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(file->network.size(), 2u);
  EXPECT_EQ(file->network[0].ssid, "Venue Wi-Fi");
  EXPECT_EQ(file->network[0].passphrase, "hall keyphrase");
  EXPECT_EQ(file->network[0].security, SecurityArg::Wpa2);
  EXPECT_FALSE(file->network[0].encryption);
  EXPECT_EQ(file->network[1].ssid, "Office");
  ASSERT_TRUE(file->access_point);
  EXPECT_EQ(file->access_point->passphrase, "stage keycode");
  EXPECT_FALSE(file->access_point->open);
}

// A network without a passphrase reads as having an empty one, so both cases later get the same
// "needs a passphrase" error. The reader also accepts a passphrase together with open = true;
// refusing that pair is left to check_wifi_file.
TEST(WifiFileReader, TakesInlineTablesAndEveryKey) {
  auto file = parse_wifi_file(
      "network = [{ ssid = \"a\", security = \"wpa\", encryption = \"tkip\", passphrase = \"p\" }, { ssid = \"b\" }]\n"
      "access_point = { passphrase = \"\", open = true }\n");
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(file->network.size(), 2u);
  EXPECT_EQ(file->network[0].security, SecurityArg::Wpa);
  EXPECT_EQ(file->network[0].encryption, EncryptionArg::Tkip);
  EXPECT_EQ(file->network[1].passphrase, "");
  EXPECT_EQ(file->access_point->passphrase, "");  // given, though empty
  EXPECT_TRUE(file->access_point->open);

  // A file with no settings is valid for the reader. It is check_wifi_file that refuses it for
  // having nothing to apply.
  auto empty = parse_wifi_file("# only a comment\r\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->network.empty());
  EXPECT_FALSE(empty->access_point);
}

// One faulty text and the two report lines that matter. The excerpt between them is left to
// ShowsTheLineWithAMarker.
struct BadFile {
  const char* name;
  const char* text;
  const char* where;    // the report's first line
  const char* message;  // its last line
};
// gtest would otherwise show each case as a byte dump in its listing.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

// Only the TEST_P cases use this fixture. The plain TEST cases below share its name but derive
// directly from testing::Test.
class WifiFileFaults : public testing::TestWithParam<BadFile> {};

TEST_P(WifiFileFaults, ReportsPlaceAndMessage) {
  const auto& c = GetParam();
  auto file = parse_wifi_file(c.text);
  ASSERT_FALSE(file);
  EXPECT_EQ(first_line(file.error()), c.where);
  EXPECT_EQ(last_line(file.error()), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WifiFileFaults,
    testing::Values(
        BadFile{"UnknownTopKey", "[[network]]\nssid = \"a\"\n[radio]\n", "TOML parse error at line 3, column 2",
                "unknown field `radio`, expected `network` or `access_point`"},
        BadFile{"UnknownNetworkKey", "[[network]]\nssid = \"a\"\nname = \"x\"\n",
                "TOML parse error at line 3, column 1",
                "unknown field `name`, expected one of `ssid`, `passphrase`, `security`, `encryption`"},
        BadFile{"KeysAreCaseSensitive", "[[network]]\nSSID = \"a\"\n", "TOML parse error at line 2, column 1",
                "unknown field `SSID`, expected one of `ssid`, `passphrase`, `security`, `encryption`"},
        BadFile{"SsidInAccessPoint", "[access_point]\nssid = \"a\"\n", "TOML parse error at line 2, column 1",
                "unknown field `ssid`, expected `passphrase` or `open`"},
        BadFile{"MissingSsid", "[[network]]\nssid = \"a\"\n\n[[network]]\nsecurity = \"none\"\n",
                "TOML parse error at line 4, column 1", "missing field `ssid`"},
        BadFile{"SingleBrackets", "[network]\nssid = \"a\"\n", "TOML parse error at line 1, column 1",
                "invalid type: map, expected a sequence"},
        BadFile{"NetworkNotATable", "network = [1]\n", "TOML parse error at line 1, column 12",
                "invalid type: integer `1`, expected struct NetworkEntry"},
        BadFile{"AccessPointNotATable", "access_point = true\n", "TOML parse error at line 1, column 16",
                "invalid type: boolean `true`, expected struct AccessPointEntry"},
        BadFile{"SecurityInCapitals", "[[network]]\nssid = \"a\"\nsecurity = \"WPA2\"\n",
                "TOML parse error at line 3, column 12", "unknown variant `WPA2`, expected one of `none`, `wpa`, `wpa2`"},
        BadFile{"UnknownCipher", "[[network]]\nssid = \"a\"\nencryption = \"aes\"\n",
                "TOML parse error at line 3, column 14",
                "unknown variant `aes`, expected one of `ccmp`, `tkip`, `both`"},
        BadFile{"SecurityNotAString", "[[network]]\nssid = \"a\"\nsecurity = 2\n",
                "TOML parse error at line 3, column 12", "wanted string or table"},
        BadFile{"SsidNotAString", "[[network]]\nssid = 5\n", "TOML parse error at line 2, column 8",
                "invalid type: integer `5`, expected a string"},
        BadFile{"OpenNotABoolean", "[access_point]\nopen = \"yes\"\n", "TOML parse error at line 2, column 8",
                "invalid type: string \"yes\", expected a boolean"},
        // The first fault reading down the file wins, whatever the key names' order.
        BadFile{"FirstFaultInFileOrder", "[[network]]\nzz = 1\nssid = 2\n", "TOML parse error at line 2, column 1",
                "unknown field `zz`, expected one of `ssid`, `passphrase`, `security`, `encryption`"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tab is shown as a single space and the carriage return is dropped, so one character on
// screen matches one column and the four carets stand exactly under the four letters of the key.
TEST(WifiFileFaults, ShowsTheLineWithAMarker) {
  auto file = parse_wifi_file("[[network]]\r\n\tssid = \"a\"\r\n\tname = \"x\"\r\n");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(),
            "TOML parse error at line 3, column 2\n"
            "  |\n"
            "3 |  name = \"x\"\n"
            "  |  ^^^^\n"
            "unknown field `name`, expected one of `ssid`, `passphrase`, `security`, `encryption`");
}

// An unclosed header, a repeated key and a missing value. Only the opening of the report is
// compared, which leaves the wording of the syntax error free to change.
TEST(WifiFileFaults, SyntaxErrorsAndDuplicatesCarryAPlace) {
  for (const char* text : {"[[network]\n", "[[network]]\nssid = \"a\"\nssid = \"b\"\n", "x = \n"}) {
    auto file = parse_wifi_file(text);
    ASSERT_FALSE(file) << text;
    EXPECT_TRUE(file.error().starts_with("TOML parse error at line ")) << file.error();
  }
}

// Keys of a hundred thousand parts, as a table header or as a dotted key, are refused
// before the reader builds (and walks) a table for each part. Dots in strings and
// comments are text.
TEST(WifiFileFaults, KeysNestedTooDeeplyAreRefusedBeforeReading) {
  // The key gets 100,000 dots against a limit of 256. The two texts below use it once as a header
  // and once as a dotted key, since a check on one form alone would let the other through.
  std::string parts = "a";
  for (int i = 0; i < 100'000; ++i) parts += ".a";
  // 300 is above the limit of 256 on purpose: if dots in the comment, the quoted name or the
  // multi-line literal string were counted, the last text of this test would be refused.
  const std::string dots(300, '.');
  for (const std::string& text : {"[" + parts + "]\nx = 1\n", "[[network]]\n" + parts + " = 1\n"}) {
    auto file = parse_wifi_file(text);
    ASSERT_FALSE(file);
    // The output of a failed check is cut to 100 characters, because an error that quoted its line
    // could be 200,000 characters long.
    EXPECT_TRUE(file.error().starts_with("TOML parse error at line ")) << file.error().substr(0, 100);
    EXPECT_TRUE(file.error().ends_with("\nkeys nested too deeply (more than 256 dots outside strings)"))
        << last_line(file.error());
  }
  auto text = parse_wifi_file("# " + dots + "\n[[network]]\nssid = \"" + dots + "\"\npassphrase = \'\'\'" + dots +
                              "\'\'\'\n");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->network.at(0).ssid, dots);
}

// Each text goes wrong on or next to a password, where an ordinary report would quote it. The
// integer is one example: a wrong type elsewhere is reported with its value, as in invalid type:
// integer `5`. The report must still give a place and say that the line is held back.
TEST(WifiFileFaults, NeverShowAPassword) {
  const char* cases[] = {
      "[[network]]\nssid = \"a\"\npassphrase = 87654321\n",         // wrong type
      "[access_point]\npassphrase = \"87654321\nopen = true\n",       // unterminated string
      "[access_point]\npassphrase = \"87654321\"\npassphrase = \"87654321\"\n",  // given twice
      "[access_point]\npassphrase = \"\"\"876\n54321\x01\"\"\"\n",    // inside a multi-line string
      "[[network]]\nssid = \"a\"\npassword = \"87654321\"\n",         // a likely slip of the key
      "[[network]]\nssid = \"a\"\npassphrase = [\n  \"87654321\",\n  x\n]\n",
  };
  for (const char* text : cases) {
    auto file = parse_wifi_file(text);
    ASSERT_FALSE(file) << text;
    EXPECT_EQ(file.error().find("87654321"), std::string::npos) << file.error();
    // The multi-line case splits the password over two lines, so its second half has to be
    // searched for separately.
    EXPECT_EQ(file.error().find("54321"), std::string::npos) << file.error();
    EXPECT_TRUE(file.error().starts_with("TOML parse error at line ")) << file.error();
    EXPECT_NE(file.error().find("line not shown"), std::string::npos) << file.error();
  }
}

// ---- check_wifi_file: the file's checks in their order ----------------------------

class PlanFileTest : public testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's files. Within
  // one process the tests take turns, and TearDown clears the directory between them.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("wifi-plan-test-{}", ::getpid());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Binary mode keeps CRLF and invalid UTF-8 bytes as given. The temporary stream closes at the
  // end of its statement, so the text is on disk before the path is returned. Each call overwrites
  // the same wifi.toml, so check one text before writing the next.
  std::filesystem::path write(std::string_view text) {
    auto path = dir / "wifi.toml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// The name goes into the TOML string as it is, so callers must escape it for TOML as well as for
// C++. The second argument replaces the passphrase line, it does not add to it: net("b", "") is a
// network without a passphrase.
std::string net(std::string_view ssid, std::string_view extra = "passphrase = \"backstage entry\"\n") {
  return fmt::format("[[network]]\nssid = \"{}\"\n{}\n", ssid, extra);
}

struct PlanCase {
  const char* name;
  std::string text;
  std::string error;  // with {} for the path
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface because PlanFileTest already derives from testing::Test; TestWithParam
// would bring in that base a second time.
class PlanFileErrors : public PlanFileTest, public testing::WithParamInterface<PlanCase> {};

TEST_P(PlanFileErrors, FailWithTheirMessage) {
  auto path = write(GetParam().text);
  auto plan = check_wifi_file(path);
  ASSERT_FALSE(plan);
  // The format string is known only at run time, hence fmt::runtime. Cases without {} simply leave
  // the path argument unused.
  EXPECT_EQ(plan.error().full(), fmt::format(fmt::runtime(GetParam().error), path.string()));
}

// Some texts break two rules to fix which one is reported. FiveNetworksCountedFirst has a network
// without a passphrase, yet the count is reported; PassphraseAndOpen has an empty passphrase, yet
// the conflict wins over its length. open = false asks for nothing, so on its own it counts as no
// change. The name of 33 bytes is one over the limit, and the byte E9 in NotUtf8 is followed by a
// quote, so it cannot be part of a valid UTF-8 sequence.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanFileErrors,
    testing::Values(
        PlanCase{"Empty", "", "{} has no [[network]] entries and no [access_point] change"},
        PlanCase{"CommentsOnly", "# nothing\r\n", "{} has no [[network]] entries and no [access_point] change"},
        PlanCase{"EmptyAccessPoint", "[access_point]\n", "{} has no [[network]] entries and no [access_point] change"},
        PlanCase{"AccessPointClosed", "[access_point]\nopen = false\n",
                 "{} has no [[network]] entries and no [access_point] change"},
        PlanCase{"FiveNetworksCountedFirst", net("a") + net("b", "") + net("c") + net("d") + net("e"),
                 "{} lists 5 networks; a unit keeps at most 4"},
        PlanCase{"NeedsPassphrase", net("Venue \\\"Wi-Fi\\\"", ""),
                 "network \"Venue \\\"Wi-Fi\\\"\" needs a passphrase (or set its security to none)"},
        PlanCase{"EmptyPassphrase", net("Office", "passphrase = \"\""),
                 "network \"Office\" needs a passphrase (or set its security to none)"},
        PlanCase{"WpaWithCcmp", net("Office", "passphrase = \"backstage entry\"\nsecurity = \"wpa\"\nencryption = \"ccmp\""),
                 "network \"Office\": WPA (version 1) only works with TKIP encryption"},
        PlanCase{"ShortPassphrase", net("Office", "passphrase = \"short\""),
                 "network \"Office\": the passphrase must be 8 to 63 characters (it has 5)"},
        PlanCase{"LongSsid", net(std::string(33, 'x')),
                 "network name \"" + std::string(33, 'x') + "\" must be 1 to 32 bytes long"},
        PlanCase{"TabInSsid", net("Venue\\tWi-Fi"),
                 "network name \"Venue\\tWi-Fi\" cannot contain U+0009: the Wi-Fi module would not save the name as given"},
        PlanCase{"ControlCharacterInSsid", net("Venue\\u0007"),
                 "network name \"Venue\\u{{7}}\" cannot contain U+0007: the Wi-Fi module would not save the name as given"},
        PlanCase{"PassphraseAndOpen", net("Office") + "[access_point]\npassphrase = \"\"\nopen = true\n",
                 "[access_point] has both a passphrase and open = true"},
        PlanCase{"EmptyAccessPointPassphrase", "[access_point]\npassphrase = \"\"\n",
                 "access point: the passphrase must be 8 to 63 characters (it has 0)"},
        PlanCase{"UnknownKey", "[[network]]\nssid = \"a\"\npassword = \"x\"\n",
                 "in {}: TOML parse error at line 3, column 1\n"
                 "  (key `password`; line not shown: it may hold a password)\n"
                 "unknown field `password`, expected one of `ssid`, `passphrase`, `security`, `encryption`"},
        PlanCase{"NotUtf8", "[[network]]\nssid = \"caf\xe9\"\n", "reading {}: stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed read is reported with the path and the system's own error text, not as a TOML error.
TEST_F(PlanFileTest, MissingFile) {
  auto plan = check_wifi_file(dir / "none.toml");
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().full(), fmt::format("reading {}: No such file or directory", (dir / "none.toml").string()));
}

// Shows what the plan adds to the parsed entries: the encryption that the reader left unset is now
// ccmp, the default for wpa2.
TEST_F(PlanFileTest, TemplateReadsBackAsAPlan) {
  auto plan = check_wifi_file(write(kWifiTemplate));
  ASSERT_TRUE(plan) << plan.error().full();
  ASSERT_TRUE(plan->networks);
  ASSERT_EQ(plan->networks->size(), 2u);
  EXPECT_EQ((*plan->networks)[0].ssid, "Venue Wi-Fi");
  EXPECT_EQ((*plan->networks)[0].security, omvela::wifi::Security::Wpa2);
  EXPECT_EQ((*plan->networks)[0].encryption, omvela::wifi::Encryption::Ccmp);
  EXPECT_EQ((*plan->networks)[1].passphrase, "backstage entry");
  // The file has no keys for adding or forgetting a single network or for the restart, so these
  // stay unset in its plan.
  EXPECT_FALSE(plan->add);
  EXPECT_FALSE(plan->forget);
  EXPECT_FALSE(plan->restart);
  EXPECT_EQ(ap_change_summary(plan->ap), "password set (WPA2)");
}

// The open network keeps its three-letter passphrase without an error, because the length rule
// does not apply when security is none. Without an encryption key, wpa gets tkip and the others
// ccmp.
TEST_F(PlanFileTest, DefaultsAndOpenAccessPoint) {
  auto plan = check_wifi_file(write(net("Guest", "security = \"none\"\npassphrase = \"abc\"") +
                                    net("Old", "security = \"wpa\"\npassphrase = \"old keyphrase\"") +
                                    net("Old", "security = \"wpa\"\npassphrase = \"old keyphrase\"")));
  ASSERT_TRUE(plan) << plan.error().full();
  EXPECT_EQ((*plan->networks)[0].encryption, omvela::wifi::Encryption::Ccmp);
  EXPECT_EQ((*plan->networks)[1].encryption, omvela::wifi::Encryption::Tkip);
  EXPECT_EQ(ap_change_summary(plan->ap), "");
  // The same name twice passes the file's checks; the plan check refuses it.
  ASSERT_FALSE(plan->check());
  EXPECT_EQ(to_string(plan->check().error()), "network \"Old\" is listed twice");

  // The networks must be unset here, not an empty list: leaving out every [[network]] keeps the
  // ones a unit has saved.
  auto open = check_wifi_file(write("[access_point]\nopen = true\n"));
  ASSERT_TRUE(open) << open.error().full();
  EXPECT_FALSE(open->networks);
  EXPECT_EQ(ap_change_summary(open->ap), "open (no password)");
}

// The file follows TOML 1.1: inline tables may span lines and end in a comma, and
// strings know the \x and \e escapes.
TEST_F(PlanFileTest, ReadsToml11) {
  // When both ssid and error are empty, the text holds only an access point, and the loop checks
  // that part instead.
  struct Case {
    const char* name;
    std::string text;
    std::string ssid;   // of the one network; empty: none
    std::string error;  // empty: the file is a plan
  };
  // \xE9 names the code point U+00E9, not a raw byte, so it is stored as the two UTF-8 bytes C3
  // A9. \e is read without complaint as U+001B, and it is the rule for network names that then
  // refuses it.
  const Case cases[] = {
      {"TrailingComma", "network = [{ ssid = \"Office\", passphrase = \"backstage entry\", }]\n", "Office", ""},
      {"LineBreaks", "network = [{\n  ssid = \"Office\",\n  passphrase = \"backstage entry\"\n}]\n", "Office", ""},
      {"BothInATable", "access_point = {\r\n  passphrase = \"stage keycode\",\r\n}\r\n", "", ""},
      {"HexEscape", "[[network]]\nssid = \"Caf\\xE9 \\x41\"\npassphrase = \"backstage entry\"\n", "Caf\xC3\xA9 A", ""},
      {"EscapeEscape", "[[network]]\nssid = \"Stage\\e[0m\"\npassphrase = \"backstage entry\"\n", "",
       "network name \"Stage\\u{1b}[0m\" cannot contain U+001B: the Wi-Fi module would not save the name as given"},
  };
  // Letters outside strings that toml++'s own tables once left undefined: a clear error.
  for (const char* text : {"[access_point]\nop.nrtuopwD\xCA\x8D.no\n", "caf\xC3\xA9 = 1\n"}) {
    // Only the refusal is checked, so the message may change freely.
    auto plan = check_wifi_file(write(text));
    EXPECT_FALSE(plan) << text;
  }
  for (const auto& c : cases) {
    // Adds the case name to the failures inside the loop, which would otherwise all point to the
    // same lines.
    SCOPED_TRACE(c.name);
    auto plan = check_wifi_file(write(c.text));
    if (!c.error.empty()) {
      // If the text is wrongly accepted, the comparison fails with "a plan" instead of reading an
      // error that does not exist.
      EXPECT_EQ(plan ? "a plan" : plan.error().full(), c.error);
      continue;
    }
    // Records the failure and goes on to the next case. It must not fall through, since the checks
    // below read the plan.
    if (!plan) {
      ADD_FAILURE() << plan.error().full();
      continue;
    }
    if (c.ssid.empty()) {
      EXPECT_FALSE(plan->networks);
      EXPECT_EQ(ap_change_summary(plan->ap), "password set (WPA2)");
    } else {
      ASSERT_TRUE(plan->networks);
      ASSERT_EQ(plan->networks->size(), 1u);
      EXPECT_EQ((*plan->networks)[0].ssid, c.ssid);
      EXPECT_EQ((*plan->networks)[0].passphrase, "backstage entry");
    }
  }
}

// The hint about the passphrase is added to every error, even when the name is at fault. The
// second call shows this: security none needs no passphrase, so the empty name is the only thing
// wrong. The values are given in the order name, passphrase, security, encryption.
TEST(NetworkFromArgs, EveryErrorGetsTheHint) {
  auto missing = network_from_args({"Office", std::nullopt, SecurityArg::Wpa2, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(),
            "network \"Office\" needs a passphrase (or set its security to none) (give --passphrase or set "
            "OMVELA_WIFI_PASSPHRASE)");
  auto empty_name = network_from_args({"", std::nullopt, SecurityArg::None, std::nullopt});
  ASSERT_FALSE(empty_name);
  EXPECT_EQ(empty_name.error().full(),
            "network name \"\" must be 1 to 32 bytes long (give --passphrase or set OMVELA_WIFI_PASSPHRASE)");
  // The default cipher follows the security here as it does in a file: wpa without an encryption
  // gets tkip.
  auto ok = network_from_args({"Office", "backstage entry", SecurityArg::Wpa, std::nullopt});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->encryption, omvela::wifi::Encryption::Tkip);
}

}  // namespace
}  // namespace omvela::cli
