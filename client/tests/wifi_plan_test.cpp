// The Wi-Fi plan checks: order of checks and their exact messages.
#include "client/src/wifi/plan.hpp"

#include <gtest/gtest.h>

namespace omvela::wifi {
namespace {

// The defaults form a network that passes the plan's checks, so a case names only the argument it
// is about. Changing a default would change the outcome of cases that rely on it, such as the two
// that expect a name to be listed twice.
WifiNetwork net(std::string ssid, std::string pass = "password1", Security s = Security::Wpa2, Encryption e = Encryption::Ccmp) {
  return WifiNetwork{std::move(ssid), std::move(pass), s, e};
}

// The limit counts bytes while the message counts characters. The length is also looked at before
// the character set: forty two-byte letters get the length message, while "caf\xC3\xA9-latte", 11
// bytes long, gets past the length and fails on its non-ASCII letter.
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
         // 40 letters of two bytes make 80 bytes, over the limit of 63, yet the message says 40
         // because it shows characters.
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
         return s;
       }(),
       "the passphrase must be 8 to 63 characters (it has 40)"},
  };
  // A passing passphrase yields no message, which value_or turns into the empty string, so one
  // comparison serves both outcomes. EXPECT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(check_passphrase(c.pass).value_or(""), c.want) << c.pass;
}

// Several cases hold more than one fault, and the expected message fixes which check comes first.
// Five networks all named "a" fail on the count, not as duplicates. WPA with CCMP and the
// passphrase "short" fails on the passphrase, not on the encryption. Reordering the checks changes
// what the user is told even though the plan is refused either way.
TEST(PlanCheck, FirstFailureInOrder) {
  // Builds a default plan and lets the case edit it inside the table's initializer. A default plan
  // asks for nothing, so each failure comes from what the case sets.
  auto wifi_plan = [](auto f) {
    WifiPlan p;
    f(p);
    return p;
  };
  // Eleven two-byte letters, 22 bytes in all, stay within the 32 bytes a name may take.
  std::string two_byte_name;
  for (int i = 0; i < 11; ++i) two_byte_name += "\xC3\xA9";
  struct Case {
    WifiPlan plan;
    const char* want;  // empty: passes
  };
  // A list that is present but empty is refused with its count, while an absent list means the
  // networks are left alone. A restart by itself does not count as a change. Names are compared
  // with case, so "Office" and "office" may stand together, and forgetting a name passes whether
  // or not anything is saved under it, since the check sees only the plan.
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
         // Both parts are wrong here: the name is repeated and the access point's passphrase has
         // one character. The message about the list shows that the networks are checked before
         // the access point.
         p.networks = {net("A"), net("A")};
         p.ap.passphrase = ApPassphrase::set("x");
       }),
       "network \"A\" is listed twice"},
  };
  for (const auto& c : cases) {
    auto r = c.plan.check();
    // An empty expected text marks a plan that must pass. The message streamed after EXPECT_TRUE
    // is evaluated only when the expectation fails, so error() is not called on a success.
    if (*c.want == 0) {
      EXPECT_TRUE(r) << to_string(r.error());
    } else {
      // ASSERT ends the test here because the lines below read the error, which a passing result
      // does not have.
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(to_string(r.error()), c.want);
      EXPECT_EQ(r.error().kind(), Error::Kind::Other);
    }
  }
}

// A module saves a network or access-point name inside its XML configuration,
// where tab and line breaks turn into blanks and other control characters break
// the record: such a name is refused before anything is sent.
TEST(PlanCheck, NamesAreUtf8TextTheModuleKeeps) {
  struct Case {
    std::string name;
    const char* want;  // empty: passes
  };
  // The expected messages show the name with its control characters escaped, so a refused name
  // cannot disturb the output. The NUL case gives its length, 4, because a plain literal would end
  // at the NUL. U+FFFD passes while U+FFFF is refused, and the bytes ED A0 80 encode a surrogate,
  // which is not valid UTF-8. The 33 tabs get the length message, so length is checked before
  // content.
  const Case cases[] = {
      {"B\xC3\xBChne \xF0\x9F\x8E\xA4", ""},
      {"\xEF\xBF\xBD", ""},
      {"tab\there", "network name \"tab\\there\" cannot contain U+0009: the Wi-Fi module would not save the name as given"},
      {"line\n", "network name \"line\\n\" cannot contain U+000A: the Wi-Fi module would not save the name as given"},
      {"cr\r", "network name \"cr\\r\" cannot contain U+000D: the Wi-Fi module would not save the name as given"},
      {std::string("nul\0", 4), "network name \"nul\\0\" cannot contain U+0000: the Wi-Fi module would not save the name as given"},
      {"\x1F", "network name \"\\u{1f}\" cannot contain U+001F: the Wi-Fi module would not save the name as given"},
      // Names read back from a module are shown without DEL and C1 controls.
      {"del\x7F", "network name \"del\\u{7f}\" cannot contain U+007F: a control character is never shown"},
      {"a\u0085b", "network name \"a\\u{85}b\" cannot contain U+0085: a control character is never shown"},
      // Nor direction controls; line and paragraph separators come back as blanks.
      {"\u202EVenue", "network name \"\\u{202e}Venue\" cannot contain U+202E: a direction control is never shown"},
      {"a\u2067b", "network name \"a\\u{2067}b\" cannot contain U+2067: a direction control is never shown"},
      {"a\u061Cb", "network name \"a\\u{61c}b\" cannot contain U+061C: a direction control is never shown"},
      {"a\u200Fb", "network name \"a\\u{200f}b\" cannot contain U+200F: a direction control is never shown"},
      {"a\u2029b", "network name \"a\\u{2029}b\" cannot contain U+2029: a line break is shown as a blank"},
      {"caf\u00E9 \U0001F469\u200D\U0001F4BB", ""},
      {"x\xEF\xBF\xBF", "network name \"x\xEF\xBF\xBF\" cannot contain U+FFFF: the Wi-Fi module would not save the name as given"},
      {"caf\xE9", "network name \"caf\\xe9\" must be UTF-8 text"},
      {"\xED\xA0\x80", "network name \"\\xed\\xa0\\x80\" must be UTF-8 text"},
      {std::string(33, '\t'), "network name \"\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\" must be 1 to 32 bytes long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same rule for every place a name goes: the list, the network to add, the access point.
    WifiPlan list, add, ap;
    list.networks = {net(c.name)};
    // An open network needs no passphrase, so an empty one leaves the name as the only thing that
    // can fail.
    add.add = net(c.name, "", Security::None);
    ap.ap.ssid = c.name;
    for (const WifiPlan* plan : {&list, &add, &ap}) {
      auto r = plan->check();
      if (*c.want == 0) {
        EXPECT_TRUE(r) << to_string(r.error());
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(to_string(r.error()), c.want);
      }
    }
  }
}

// Only the exact IPv4 address counts. A neighbour in the same subnet does not, nor does the same
// address written in its IPv6-mapped form, so a caller holding a mapped address gets false.
TEST(PlanCheck, OwnAccessPointAddress) {
  using boost::asio::ip::make_address;
  EXPECT_TRUE(reached_via_own_ap(make_address("192.168.0.1")));
  for (auto other : {"192.168.0.2", "127.0.0.1", "::ffff:192.168.0.1", "10.0.0.1"})
    EXPECT_FALSE(reached_via_own_ap(make_address(other))) << other;
}

}  // namespace
}  // namespace omvela::wifi
