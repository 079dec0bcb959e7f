// The Wi-Fi plan checks: order of checks and their exact messages.
#include "client/src/wifi/plan.hpp"

#include <gtest/gtest.h>

namespace omvela::wifi {
namespace {

WifiNetwork net(std::string ssid, std::string pass = "password1", Security s = Security::Wpa2, Encryption e = Encryption::Ccmp) {
  return WifiNetwork{std::move(ssid), std::move(pass), s, e};
}

TEST(PassphraseRule, LengthInBytesShownInCharacters) {
  struct Case {
    std::string pass;
    const char* want;  // empty: passes
  };
  const Case cases[] = {
      {"1234567", "the passphrase must be 8 to 63 characters (it has 7)"},
      {"12345678", ""},
      {std::string(63, 'a'), ""},
      {std::string(64, 'a'), "the passphrase must be 8 to 63 characters (it has 64)"},
      {"with blank", ""},
      {"tab\there!", "the passphrase may only contain printable ASCII characters"},
      {"caf\xC3\xA9-latte", "the passphrase may only contain printable ASCII characters"},
      {[] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
         return s;
       }(),
       "the passphrase must be 8 to 63 characters (it has 40)"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_passphrase(c.pass).value_or(""), c.want) << c.pass;
}

TEST(PlanCheck, FirstFailureInOrder) {
  auto wifi_plan = [](auto f) {
    WifiPlan p;
    f(p);
    return p;
  };
  std::string two_byte_name;
  for (int i = 0; i < 11; ++i) two_byte_name += "\xC3\xA9";
  struct Case {
    WifiPlan plan;
    const char* want;  // empty: passes
  };
  const Case cases[] = {
      {wifi_plan([](WifiPlan& p) { p.restart = true; }), "nothing to change"},
      {wifi_plan([](WifiPlan& p) { p.networks.emplace(); }), "give 1 to 4 networks (0 given)"},
      {wifi_plan([](WifiPlan& p) { p.networks = std::vector(5, net("a")); }), "give 1 to 4 networks (5 given)"},
      {wifi_plan([](WifiPlan& p) { p.networks = {net("Office"), net("office")}; }), ""},
      {wifi_plan([](WifiPlan& p) { p.networks = {net("Office"), net("Home"), net("Office", "x")}; }),
       "network \"Office\": the passphrase must be 8 to 63 characters (it has 1)"},  // checked before the duplicate
      {wifi_plan([](WifiPlan& p) { p.networks = {net("Office"), net("Office")}; }), "network \"Office\" is listed twice"},
      {wifi_plan([](WifiPlan& p) { p.networks = {net(std::string(32, 'n'))}; }), ""},
      {wifi_plan([&](WifiPlan& p) { p.networks = {net(two_byte_name)}; }), ""},
      {wifi_plan([](WifiPlan& p) { p.networks = {net(std::string(33, 'n'))}; }),
       "network name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\" must be 1 to 32 bytes long"},
      {wifi_plan([](WifiPlan& p) { p.add = net(""); }), "network name \"\" must be 1 to 32 bytes long"},
      {wifi_plan([](WifiPlan& p) { p.add = net("Q\"x", "", Security::None, Encryption::Both); }), ""},
      {wifi_plan([](WifiPlan& p) { p.add = net("Old", "password1", Security::Wpa, Encryption::Tkip); }), ""},
      {wifi_plan([](WifiPlan& p) { p.add = net("Old", "password1", Security::Wpa, Encryption::Both); }),
       "network \"Old\": WPA (version 1) only works with TKIP encryption"},
      {wifi_plan([](WifiPlan& p) { p.add = net("Old", "short", Security::Wpa, Encryption::Ccmp); }),
       "network \"Old\": the passphrase must be 8 to 63 characters (it has 5)"},
      {wifi_plan([](WifiPlan& p) { p.forget = ""; }), "say which network to forget"},
      {wifi_plan([](WifiPlan& p) { p.forget = "Nowhere"; }), ""},
      {wifi_plan([](WifiPlan& p) { p.ap.ssid = std::string(33, 'a'); }),
       "network name \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" must be 1 to 32 bytes long"},
      {wifi_plan([](WifiPlan& p) { p.ap.passphrase = ApPassphrase::set("short"); }),
       "access point: the passphrase must be 8 to 63 characters (it has 5)"},
      {wifi_plan([](WifiPlan& p) { p.ap.passphrase = ApPassphrase::open(); }), ""},
      {wifi_plan([](WifiPlan& p) {
         p.networks = {net("A"), net("A")};
         p.ap.passphrase = ApPassphrase::set("x");
       }),
       "network \"A\" is listed twice"},
  };
  for (const auto& c : cases) {
    auto r = c.plan.check();
    if (*c.want == 0) {
      EXPECT_TRUE(r) << to_string(r.error());
    } else {
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(to_string(r.error()), c.want);
      EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    }
  }
}

TEST(PlanCheck, OwnAccessPointAddress) {
  using boost::asio::ip::make_address;
  EXPECT_TRUE(reached_via_own_ap(make_address("192.168.0.1")));
  for (auto other : {"192.168.0.2", "127.0.0.1", "::ffff:192.168.0.1", "10.0.0.1"})
    EXPECT_FALSE(reached_via_own_ap(make_address(other))) << other;
}

}  // namespace
}  // namespace omvela::wifi
