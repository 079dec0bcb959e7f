// The Wi-Fi section's records: the module's state as the page sees it, the scan list
// (named, strongest first, one entry a name), which units we reach through their own
// access point, and the other records' exact JSON.
#include "gui/src/records/wifi_views.hpp"

#include <gtest/gtest.h>

namespace omvela::app {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(WifiView, ValuesFromTheModuleStatus) {
  xpico::ModuleStatus full;
  full.saved = {"home", "Büro \"2\""};
  full.firmware = "Aug 12 2016";
  full.ap_channel = "11";
  full.ap.ssid = "OMVELA-12";
  full.ap.guest = true;
  full.ap.suite = "WPA2";
  full.wlan = xpico::WlanStatus{.state = "Connected", .ssid = "home", .bssid = "00:11:22:33:44:55"};
  Json j = wifi_view(full, true);
  EXPECT_EQ(j.dump(), Json::parse(R"({"moduleFirmware":"Aug 12 2016","apSsid":"OMVELA-12","apChannel":"11",
      "apVisible":true,"apSecured":true,"connectedTo":"home","saved":["home","Büro \"2\""],"maxSaved":4,
      "viaOwnAp":true})").dump());

  // A module that told us nothing, its saved-network read failed included.
  Json empty = wifi_view(xpico::ModuleStatus{}, false);
  EXPECT_EQ(empty.dump(), R"({"moduleFirmware":null,"apSsid":null,"apChannel":null,"apVisible":null,)"
                          R"("apSecured":null,"connectedTo":null,"saved":[],"maxSaved":4,"viaOwnAp":false})");
}

TEST(WifiView, SecurityVisibilityAndLink) {
  struct Case {
    std::optional<std::string> suite;
    std::optional<bool> guest;
    std::optional<std::string> state, ssid;
    std::optional<bool> secured, visible;
    std::optional<std::string> connected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "home", std::nullopt, std::nullopt, "home"},
      {"NONE", false, "", "home", false, false, "home"},
      {"None", true, "Disconnected", "home", false, true, std::nullopt},
      {"WPA2", std::nullopt, "link DISCONNECTED (retrying)", "home", true, std::nullopt, std::nullopt},
      {"", std::nullopt, "Connected", "", true, std::nullopt, std::nullopt},
      {"nonE ", std::nullopt, "Connected", std::nullopt, false, std::nullopt, std::nullopt},
      {"Unsecured", std::nullopt, "Connected", std::nullopt, false, std::nullopt, std::nullopt},
      {"WEP", std::nullopt, "Connected", std::nullopt, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    xpico::ModuleStatus s;
    s.ap.suite = c.suite;
    s.ap.guest = c.guest;
    s.wlan.state = c.state;
    s.wlan.ssid = c.ssid;
    const auto v = wifi_view(s, false);
    EXPECT_EQ(v.ap_secured, c.secured) << c.suite.value_or("(none)");
    EXPECT_EQ(v.ap_visible, c.visible);
    EXPECT_EQ(v.connected_to, c.connected) << c.state.value_or("(none)");
  }
}

TEST(WifiView, ModuleTextsThatAreNotUtf8AreMended) {
  xpico::ModuleStatus s;
  s.saved = {"caf\xE9"};
  s.ap.ssid = "AP\xFF";
  s.wlan.ssid = "\xC3";
  Json j = wifi_view(s, false);
  EXPECT_EQ(j["saved"][0], "caf\xEF\xBF\xBD");
  EXPECT_EQ(j["apSsid"], "AP\xEF\xBF\xBD");
  EXPECT_EQ(j["connectedTo"], "\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)j.dump());
}

TEST(OwnAccessPoint, RealUnitsAt192_168_0_1Only) {
  const tcp::endpoint module(make_address("127.0.0.1"), 8080);
  struct Case {
    const char* ip;
    unsigned short port;
    bool demo;
    bool want;
  };
  const Case cases[] = {
      {"192.168.0.1", 10001, false, true},  {"192.168.0.1", 10002, false, true},
      {"192.168.0.1", 10001, true, false},  {"192.168.0.10", 10001, false, false},
      {"::ffff:192.168.0.1", 10001, false, false}, {"fe80::1", 10001, false, false},
  };
  for (const auto& c : cases) {
    const tcp::endpoint addr(make_address(c.ip), c.port);
    EXPECT_EQ(via_own_ap(addr, c.demo ? std::optional(module) : std::nullopt), c.want) << c.ip << " " << c.demo;
  }
}

xpico::ScanResult seen(std::string ssid, std::optional<std::int32_t> rssi, std::string flags = "",
                       std::optional<std::uint32_t> channel = 6) {
  return xpico::ScanResult{std::move(ssid), "00:00:00:00:00:01", channel, rssi, std::move(flags)};
}

TEST(ScanEntries, NamedStrongestFirstOnceEach) {
  struct Case {
    const char* what;
    std::vector<xpico::ScanResult> in;
    std::vector<WifiScanEntry> want;
  };
  const Case cases[] = {
      {"hidden networks only", {seen("", -40), seen("", std::nullopt)}, {}},
      {"the stronger of two alike keeps its own flags",
       {seen("home", -70, "[WPA2-PSK-CCMP]", 1), seen("home", -50, "[ESS]", 11)},
       {{"home", 11, -50, false}}},
      {"no signal sorts after every real one",
       {seen("quiet", std::nullopt), seen("weak", -95, "wep"), seen("strong", -30, "rsn")},
       {{"strong", 6, -30, true}, {"weak", 6, -95, true}, {"quiet", 6, std::nullopt, false}}},
      {"against exactly -200 the module's order decides",
       {seen("first", std::nullopt), seen("second", -200), seen("third", std::nullopt, "", std::nullopt)},
       {{"first", 6, std::nullopt, false}, {"second", 6, -200, false}, {"third", std::nullopt, std::nullopt, false}}},
      {"equal signals keep the module's order, first of a name stays",
       {seen("b", -60, "wpa2"), seen("a", -60), seen("b", -60)},
       {{"b", 6, -60, true}, {"a", 6, -60, false}}},
      {"names compared byte for byte",
       {seen("Home", -60), seen("home", -61), seen("home ", -62)},
       {{"Home", 6, -60, false}, {"home", 6, -61, false}, {"home ", 6, -62, false}}},
      {"flags without WPA, WEP or RSN are open",
       {seen("x", -1, "[ESS][WPS]"), seen("y", -2, "wPa"), seen("z", -3, "WE P")},
       {{"x", 6, -1, false}, {"y", 6, -2, true}, {"z", 6, -3, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_entries(c.in), c.want) << c.what;
}

TEST(Records, OutcomesLinksAndUpdates) {
  wifi::ApplyReport report;
  report.saved = std::vector<std::string>{"home", "office"};
  report.leaving = "old";
  report.ap_checked = true;
  report.restart = wifi::RestartOutcome{wifi::RestartOutcome::Kind::Failed, "HTTP: 500"};
  EXPECT_EQ(Json(applied_outcome("10.0.0.5:10001", report)).dump(),
            R"({"id":"10.0.0.5:10001","error":null,"saved":["home","office"],"leaving":"old","apChecked":true,)"
            R"("disconnected":false,"restart":"failed","restartError":"HTTP: 500"})");
  wifi::ApplyReport plain;
  plain.disconnected = true;
  plain.restart.kind = wifi::RestartOutcome::Kind::NeedsManual;
  plain.restart.message = "kept only for a failure";
  EXPECT_EQ(Json(applied_outcome("a", plain)).dump(),
            R"({"id":"a","error":null,"saved":null,"leaving":null,"apChecked":false,"disconnected":true,)"
            R"("restart":"needsManual","restartError":null})");
  EXPECT_EQ(Json(failed_outcome("b", "timed out reading status")).dump(),
            R"({"id":"b","error":"timed out reading status","saved":null,"leaving":null,"apChecked":false,)"
            R"("disconnected":false,"restart":"notNeeded","restartError":null})");

  const std::vector<std::string> words = {"notNeeded", "restarted", "skipped", "needsManual", "failed"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(restart_word(static_cast<wifi::RestartOutcome::Kind>(k)), words[k]);

  EXPECT_EQ(Json(std::vector<LinkResult>{{"a", true}, {"b", false}}).dump(),
            R"([{"id":"a","linked":true},{"id":"b","linked":false}])");

  UpdateView fresh;
  fresh.version = "0.1.1";
  EXPECT_EQ(Json(fresh).dump(),
            R"({"version":"0.1.1","managed":false,"phase":"idle","percent":0,"target":null,"ready":null,)"
            R"("appliesOnExit":true,"error":null})");
  EXPECT_EQ(Json(UpdateView{.version = "1.2.0", .managed = true, .phase = UpdatePhase::Downloading, .percent = -1,
                            .target = "1.3.0", .ready = "1.2.5", .error = "feed: 404"})
                .dump(),
            R"({"version":"1.2.0","managed":true,"phase":"downloading","percent":-1,"target":"1.3.0",)"
            R"("ready":"1.2.5","appliesOnExit":true,"error":"feed: 404"})");
  const std::vector<std::string> phases = {"idle", "checking", "current", "downloading", "ready", "failed"};
  for (int p = 0; p < 6; ++p) EXPECT_EQ(phase_word(static_cast<UpdatePhase>(p)), phases[p]);
}

}  // namespace
}  // namespace omvela::app
