/*
 * Pins the exact text that three formatters make from Wi-Fi module data: a status summary, a scan
 * table and an exported configuration record. Each test builds its input in memory and compares
 * the returned string, so spacing, wording and line ends are all part of the contract. Text that
 * comes from the module is treated as foreign: control characters must come out as visible
 * escapes, and secret values must not come out at all.
 */
#include "cli/src/wifi/module_text.hpp"

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

TEST(WifiStatusText, FullStatus) {
  xpico::ModuleStatus s;
  s.firmware = "8.1.0.1R9";
  s.ap_channel = "6";
  s.ap = {.ssid = "OMVELA-TX", .guest = true, .suite = "WPA2", .encryption = "CCMP", .mode = "Always Up"};
  s.wlan = {.state = "Connected", .ssid = "Venue\x1b[2JWi-Fi", .bssid = "02:00:00:00:01:01"};
  s.saved = {"Venue Wi-Fi", "Office"};
  EXPECT_EQ(status_text(s),
            "module firmware   8.1.0.1R9\n"
            "own access point  SSID OMVELA-TX on channel 6 (visible, WPA2 password)\n"
            "client link       Connected to Venue\\u{1b}[2JWi-Fi (02:00:00:00:01:01)\n"
            "saved networks    Venue Wi-Fi, Office (2 of 4)\n");
}

// A default status stands for a module that reported nothing. Unset text shows as ?, and an unset
// guest flag reads as unknown, not as hidden.
TEST(WifiStatusText, MissingTextsShowAsQuestionMarks) {
  xpico::ModuleStatus s;
  EXPECT_EQ(status_text(s),
            "module firmware   ?\n"
            "own access point  SSID ? on channel ? (visibility unknown, security unknown)\n"
            "client link       ? to ? (?)\n"
            "saved networks    none\n");
  // An explicit false means hidden, and the suite NONE means open, unlike the empty suite above,
  // which gives "security unknown".
  s.ap.guest = false;
  s.ap.suite = "NONE";
  EXPECT_NE(status_text(s).find("(hidden, open, no password)"), std::string::npos);
}

// A missing signal sorts as -200, so nosignal-a, at-200 and nosignal-b tie and keep their input
// order, while -201 goes below them. The two networks at -40 tie in the same way, which an
// unstable sort could swap.
TEST(WifiScanText, StrongestFirstStableWithMissingSignalAsMinus200) {
  std::vector<xpico::ScanResult> results = {
      {"weak", "b1", 1, -90, ""},        {"nosignal-a", "b2", std::nullopt, std::nullopt, "WPA2"},
      {"strong", "b3", 11, -40, "WPA2"}, {"at-200", "b4", 6, -200, ""},
      {"nosignal-b", "b5", 3, std::nullopt, ""}, {"below", "b6", 6, -201, ""},
      {"strong-twin", "b7", 11, -40, ""},
  };
  auto text = scan_text(results);
  std::vector<std::string> order;
  // Starts after the header line. The sample names hold no spaces, so the first space on a row
  // ends its name.
  std::size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    auto line = text.substr(pos, end - pos);
    order.push_back(line.substr(0, line.find(' ')));
    pos = end + 1;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"strong", "strong-twin", "weak", "nosignal-a", "at-200", "nosignal-b",
                                             "below"}));
}

TEST(WifiScanText, FixedWidthColumns) {
  std::string long_ssid(40, 'x');
  auto text = scan_text({{"Venue Wi-Fi", "02:00:00:00:01:01", 6, -48, "WPA2"},
                         {long_ssid, "b", std::nullopt, std::nullopt, ""}});
  // A name longer than its 32 columns is not cut; it pushes the rest of the row right. The "b" and
  // the 31 spaces after it fill the same 32 columns as a full address, both number columns and the
  // gap before the flags, so missing numbers stay blank and trailing spaces are kept.
  EXPECT_EQ(text,
            "SSID                             BSSID                ch   rssi  flags\n"
            "Venue Wi-Fi                      02:00:00:00:01:01     6    -48  WPA2\n" +
                long_ssid + " b" + std::string(17 + 1 + 4 + 1 + 6 + 2, ' ') + "\n");
  EXPECT_EQ(scan_text({}), "SSID                             BSSID                ch   rssi  flags\n");
}

// Whether a value is hidden depends on its name: "WPAx Key" is secret, "WEP Key Size" and "WPAx
// Key Type" are not. An unnamed value takes the name of the item around it, and an empty secret
// stays empty. The </value> inside CDATA must not end the value early, or y would leak. Blank
// space around the whole record shrinks to one final newline, while tabs and newlines inside it
// stay.
TEST(WifiExportText, HidesSecretValuesAndKeepsTheRest) {
  std::string answer =
      "\r\n  <?xml version=\"1.0\"?>\n<configrecord>\n"
      "<configgroup name = \"WLAN Profile\" instance = \"Office\">\n"
      "\t<configitem name = \"Security\">\n"
      "\t\t<value name = \"Suite\">WPA2</value>\n"
      "\t\t<value name = \"WEP Key Size\">40</value>\n"
      "\t\t<value name = \"WEP Key 1 Key\"></value>\n"
      "\t\t<value name = \"WPAx Key Type\">Passphrase</value>\n"
      "\t\t<value name = \"WPAx Passphrase\">backstage entry</value>\n"
      "\t\t<value name=\"WPAx Key\"><![CDATA[x</value>y]]></value>\n"
      "\t</configitem>\n"
      "</configgroup>\n"
      "<configgroup name=\"Access Point\" instance=\"ap0\">"
      "<configitem name=\"Passphrase\"><value>&lt;Configured&gt;</value></configitem>"
      "<configitem name=\"SSID\"><value>Stage\x07</value></configitem>"
      "</configgroup>\n"
      "<configgroup name=\"HTTP Server\"><configitem name=\"Admin Password\">hunter22</configitem></configgroup>\n"
      "</configrecord>\n\n";
  EXPECT_EQ(export_text(answer),
            "<?xml version=\"1.0\"?>\n<configrecord>\n"
            "<configgroup name = \"WLAN Profile\" instance = \"Office\">\n"
            "\t<configitem name = \"Security\">\n"
            "\t\t<value name = \"Suite\">WPA2</value>\n"
            "\t\t<value name = \"WEP Key Size\">40</value>\n"
            "\t\t<value name = \"WEP Key 1 Key\"></value>\n"
            "\t\t<value name = \"WPAx Key Type\">Passphrase</value>\n"
            "\t\t<value name = \"WPAx Passphrase\">(password)</value>\n"
            "\t\t<value name=\"WPAx Key\">(password)</value>\n"
            "\t</configitem>\n"
            "</configgroup>\n"
            "<configgroup name=\"Access Point\" instance=\"ap0\">"
            "<configitem name=\"Passphrase\"><value>(password)</value></configitem>"
            "<configitem name=\"SSID\"><value>Stage\\u{7}</value></configitem>"
            "</configgroup>\n"
            "<configgroup name=\"HTTP Server\"><configitem name=\"Admin Password\">(password)</configitem></configgroup>\n"
            "</configrecord>\n");
}

}  // namespace
}  // namespace omvela::cli
