// What the page may send with `apply` and `wifi_apply`: every refusal form with its
// exact text, what the accepted values become, and the Wi-Fi plan check from the
// page's input to the plan the units get.
#include "gui/src/page_args/action.hpp"
#include "gui/src/page_args/wifi_plan_input.hpp"
#include "gui/src/records/json_depth.hpp"

#include <gtest/gtest.h>

namespace omvela::app {
namespace {

// Picks the reader a row's JSON goes through, so that one table can hold the rows of all three.
enum class Reader { Action, Network, Plan };

// Drops the result type: the readers return `Read` of different types, and `refusal` needs one
// string type for all of them. The accepted value is lost here, so what it became is compared in
// the tests further down.
template <class T>
std::string message(const Read<T>& r) {
  // "" stands for acceptance, so a refusal with an empty text would pass for an accepted value.
  return r ? "" : r.error();
}

// The refusal, or "" when the value is accepted.
std::string refusal(Reader r, const Json& v) {
  // There is no `default`, so a compiler that warns about unhandled enumerators can point here
  // when `Reader` grows.
  switch (r) {
    case Reader::Action: return message(read_action(v));
    case Reader::Network: return message(read_network_input(v));
    case Reader::Plan: return message(read_wifi_plan_input(v));
  }
  // Reached only with a value outside the enumerators. "?" differs from "" and from the texts in
  // the table, so such a row fails instead of counting as accepted.
  return "?";
}

// The tail of the unknown variant refusal. The comparison is exact, so the order and the
// backquotes count as much as the names: an action type added to the reader's list has to be added
// here at the same place.
const std::string kTypes =
    "one of `channel`, `tpc`, `delay`, `delayActive`, `mute`, `zone`, `rxAttenuator`, `autoReboot`, `identify`, "
    "`unlink`, `linkingMode`, `quenzo`, `reboot`";
// The order is also that of the array form: in `[null,null,"old",null,false,null,true]` the third
// element is `forget`, the fifth `apOpen` and the seventh `restart`. Five nulls therefore fail at
// the fifth, which must be a boolean.
const std::string kPlanKeys = "one of `networks`, `add`, `forget`, `apPassphrase`, `apOpen`, `apSsid`, `restart`";

TEST(PageArgs, EachRefusalWithItsText) {
  // `want` is a `std::string` and not a `const char*` because some rows join their text with
  // `kTypes` or `kPlanKeys`.
  struct Case {
    Reader reader;
    const char* json;
    std::string want;  // "" when accepted
  };
  // Near misses sit side by side. For a `tpc`, 128 is one past the i8 range and an invalid value,
  // while 4800.0 for a `delay` is an invalid type although it is whole. An action without data
  // takes an absent or null `value` in the object form, but its array form needs both elements. In
  // a network or plan a missing boolean is fine and a null one is refused, whereas the plan's
  // other fields take null.
  const Case cases[] = {
      // Action: the object form.
      {Reader::Action, R"({"type":"identify"})", ""},
      {Reader::Action, R"({"type":"identify","value":null})", ""},
      {Reader::Action, R"({"type":"identify","value":1})", "invalid type: integer `1`, expected unit variant Action::Identify"},
      {Reader::Action, R"({"type":"unlink","value":false})", "invalid type: boolean `false`, expected unit variant Action::Unlink"},
      {Reader::Action, R"({"type":"reboot","value":{}})", "invalid type: map, expected unit variant Action::Reboot"},
      {Reader::Action, R"({"type":"channel"})", "missing field `value`"},
      {Reader::Action, R"({"value":36})", "missing field `type`"},
      {Reader::Action, R"({})", "missing field `type`"},
      {Reader::Action, R"({"value":true,"type":"mute","note":[1,2]})", ""},
      {Reader::Action, R"({"type":"Channel","value":36})", "unknown variant `Channel`, expected " + kTypes},
      {Reader::Action, R"({"type":"","value":36})", "unknown variant ``, expected " + kTypes},
      {Reader::Action, R"({"type":5,"value":36})", "invalid type: integer `5`, expected string or map"},
      {Reader::Action, R"({"type":null})", "invalid type: null, expected string or map"},
      {Reader::Action, R"({"type":["mute"]})", "invalid type: sequence, expected string or map"},
      {Reader::Action, R"({"type":1.5})", "invalid type: floating point `1.5`, expected string or map"},
      {Reader::Action, R"({"type":{"mute":true}})", "invalid type: map, expected a string"},
      // Action values: integer widths, whole floats, other types.
      {Reader::Action, R"({"type":"tpc","value":-5})", ""},
      {Reader::Action, R"({"type":"tpc","value":128})", "invalid value: integer `128`, expected i8"},
      {Reader::Action, R"({"type":"tpc","value":-129})", "invalid value: integer `-129`, expected i8"},
      {Reader::Action, R"({"type":"channel","value":256})", "invalid value: integer `256`, expected u8"},
      {Reader::Action, R"({"type":"zone","value":-1})", "invalid value: integer `-1`, expected u8"},
      {Reader::Action, R"({"type":"zone","value":9})", ""},
      {Reader::Action, R"({"type":"delay","value":200000})", ""},
      {Reader::Action, R"({"type":"delay","value":4294967295})", ""},
      {Reader::Action, R"({"type":"delay","value":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {Reader::Action, R"({"type":"delay","value":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {Reader::Action, R"({"type":"delay","value":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {Reader::Action, R"({"type":"delay","value":4800.0})", "invalid type: floating point `4800.0`, expected u32"},
      // A number is quoted as short as it was written, not in all its digits.
      {Reader::Action, R"({"type":"delay","value":1e20})", "invalid type: floating point `1e20`, expected u32"},
      {Reader::Action, R"({"type":"delay","value":1e308})", "invalid type: floating point `1e308`, expected u32"},
      {Reader::Action, R"({"type":"delay","value":1.5e-7})", "invalid type: floating point `1.5e-7`, expected u32"},
      {Reader::Action, R"({"type":"delay","value":123456789012345678901234567890})",
       "invalid type: floating point `1.2345678901234568e29`, expected u32"},
      {Reader::Action, R"({"type":"delay","value":"4800"})", "invalid type: string \"4800\", expected u32"},
      {Reader::Action, R"({"type":"channel","value":null})", "invalid type: null, expected u8"},
      {Reader::Action, R"({"type":"channel","value":[36]})", "invalid type: sequence, expected u8"},
      {Reader::Action, R"({"type":"mute","value":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {Reader::Action, R"({"type":"quenzo","value":null})", "invalid type: null, expected a boolean"},
      {Reader::Action, R"({"type":"linkingMode","value":1})", "invalid type: integer `1`, expected a boolean"},
      // Action: the array form and other values.
      {Reader::Action, R"(["reboot",null])", ""},
      {Reader::Action, R"(["channel",36])", ""},
      {Reader::Action, R"(["reboot"])", "invalid length 1, expected adjacently tagged enum Action"},
      {Reader::Action, R"([])", "invalid length 0, expected adjacently tagged enum Action"},
      {Reader::Action, R"(["mute",true,1])", "invalid length 3, expected fewer elements in array"},
      {Reader::Action, R"(["Mute",true])", "unknown variant `Mute`, expected " + kTypes},
      {Reader::Action, R"(["channel","36"])", "invalid type: string \"36\", expected u8"},
      {Reader::Action, R"("mute")", "invalid type: string \"mute\", expected adjacently tagged enum Action"},
      {Reader::Action, R"(null)", "invalid type: null, expected adjacently tagged enum Action"},
      {Reader::Action, R"(-3)", "invalid type: integer `-3`, expected adjacently tagged enum Action"},
      // NetworkInput.
      {Reader::Network, R"({"ssid":"home"})", ""},
      {Reader::Network, R"({"ssid":"home","passphrase":"x","open":true})", ""},
      {Reader::Network, R"({"ssid":"home","hidden":true})",
       "unknown field `hidden`, expected one of `ssid`, `passphrase`, `open`"},
      {Reader::Network, R"({"passphrase":"password1"})", "missing field `ssid`"},
      {Reader::Network, R"({"ssid":null})", "invalid type: null, expected a string"},
      {Reader::Network, R"({"ssid":"home","passphrase":null})", "invalid type: null, expected a string"},
      {Reader::Network, R"({"ssid":"home","open":"true"})", "invalid type: string \"true\", expected a boolean"},
      {Reader::Network, R"({"ssid":"home","open":null})", "invalid type: null, expected a boolean"},
      {Reader::Network, R"(["home"])", ""},
      {Reader::Network, R"(["home","password1",false])", ""},
      {Reader::Network, R"([])", "invalid length 0, expected struct NetworkInput with 3 elements"},
      {Reader::Network, R"(["home","password1",false,1])", "invalid length 4, expected fewer elements in array"},
      {Reader::Network, R"([7])", "invalid type: integer `7`, expected a string"},
      {Reader::Network, R"(true)", "invalid type: boolean `true`, expected struct NetworkInput"},
      // WifiPlanInput.
      {Reader::Plan, R"({})", ""},
      {Reader::Plan, R"({"networks":null,"add":null,"forget":null,"apPassphrase":null,"apSsid":null})", ""},
      {Reader::Plan, R"({"networks":[],"apOpen":false,"restart":false})", ""},
      {Reader::Plan, R"({"forget":"old","ssid":"x"})", "unknown field `ssid`, expected " + kPlanKeys},
      {Reader::Plan, R"({"networks":{}})", "invalid type: map, expected a sequence"},
      {Reader::Plan, R"({"networks":"home"})", "invalid type: string \"home\", expected a sequence"},
      {Reader::Plan, R"({"networks":[{"ssid":"home","pass":"x"}]})",
       "unknown field `pass`, expected one of `ssid`, `passphrase`, `open`"},
      {Reader::Plan, R"({"add":5})", "invalid type: integer `5`, expected struct NetworkInput"},
      {Reader::Plan, R"({"add":{}})", "missing field `ssid`"},
      {Reader::Plan, R"({"forget":1})", "invalid type: integer `1`, expected a string"},
      {Reader::Plan, R"({"apPassphrase":false})", "invalid type: boolean `false`, expected a string"},
      {Reader::Plan, R"({"apSsid":[]})", "invalid type: sequence, expected a string"},
      {Reader::Plan, R"({"apOpen":null})", "invalid type: null, expected a boolean"},
      {Reader::Plan, R"({"restart":null})", "invalid type: null, expected a boolean"},
      {Reader::Plan, R"({"restart":0})", "invalid type: integer `0`, expected a boolean"},
      {Reader::Plan, R"([])", ""},
      {Reader::Plan, R"([null,null,"old",null,false,null,true])", ""},
      {Reader::Plan, R"([null,null,null,null,false,null,true,1])", "invalid length 8, expected fewer elements in array"},
      {Reader::Plan, R"([null,null,null,null,null])", "invalid type: null, expected a boolean"},
      {Reader::Plan, R"("forget")", "invalid type: string \"forget\", expected struct WifiPlanInput"},
  };
  // `EXPECT_EQ` goes on after a mismatch, so one run shows each failing row, named by its JSON.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.reader, Json::parse(c.json)), c.want) << c.json;
}

// Values the JSON parser never makes but a caller holding a Json could: texts that
// are not UTF-8, numbers that are not finite. Refused, never passed on or crashed on.
TEST(PageArgs, TextsMustBeUtf8AndNumbersFinite) {
  // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it here. The refusal
  // quotes it as U+FFFD (EF BF BD), so the message itself is valid UTF-8 and can be shown.
  EXPECT_EQ(refusal(Reader::Plan, Json{{"forget", "caf\xE9"}}),
            "invalid value: string \"caf\xEF\xBF\xBD\", expected a string of valid UTF-8");
  // C0 AF is an overlong form, which UTF-8 forbids. Each of the two bytes gets its own U+FFFD, so
  // the quoted text has two.
  EXPECT_EQ(refusal(Reader::Network, Json{{"ssid", "\xC0\xAF"}}),
            "invalid value: string \"\xEF\xBF\xBD\xEF\xBF\xBD\", expected a string of valid UTF-8");
  // A bad byte in `type` ends as an unknown variant, not as an invalid string, since the text
  // matches no action name. The `t` after `\xFF` also ends the escape: a hex digit there would be
  // taken into it.
  EXPECT_EQ(refusal(Reader::Action, Json{{"type", "mu\xFFte"}, {"value", true}}),
            "unknown variant `mu\xEF\xBF\xBDte`, expected " + kTypes);
  // The `ssid` is good, so the refusal can only come from the key. Keys are quoted with the same
  // replacement as values.
  EXPECT_EQ(refusal(Reader::Network, Json{{"ssid", "a"}, {"\xFF", 1}}),
            "unknown field `\xEF\xBF\xBD`, expected one of `ssid`, `passphrase`, `open`");
  // Infinity is refused for its type, as 4800.0 is in the table above, and not for its range.
  EXPECT_EQ(refusal(Reader::Action, Json{{"type", "delay"}, {"value", std::numeric_limits<double>::infinity()}}),
            "invalid type: floating point `inf`, expected u32");
  EXPECT_EQ(refusal(Reader::Action, Json{{"type", "tpc"}, {"value", std::nan("")}}),
            "invalid type: floating point `NaN`, expected i8");
  // A string's quoting escapes what would not print.
  EXPECT_EQ(refusal(Reader::Action, Json{{"type", "mute"}, {"value", "a\"b\\c\n"}}),
            "invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean");
}

TEST(PageArgs, AcceptedValuesAsRead) {
  // `want` lists the kind, the number and the flag. An action fills at most one of the last two,
  // and the other must stay 0 or false, because the comparison covers the whole `Action`.
  struct Case {
    const char* json;
    Action want;
  };
  // The numbers are the ends of their ranges: 255 for u8, -128 for i8 and 4294967295 for u32. The
  // last does not fit a signed 32-bit integer, so it would show a number field that is too narrow.
  // The `tpc` row has `value` before `type`, so the order of the keys must not matter.
  const Case cases[] = {
      {R"({"type":"channel","value":255})", {ActionKind::Channel, 255, false}},
      {R"({"value":-128,"type":"tpc"})", {ActionKind::Tpc, -128, false}},
      {R"(["delay",4294967295])", {ActionKind::Delay, 4294967295, false}},
      {R"({"type":"delayActive","value":true})", {ActionKind::DelayActive, 0, true}},
      {R"({"type":"autoReboot","value":false})", {ActionKind::AutoReboot, 0, false}},
      {R"({"type":"rxAttenuator","value":true})", {ActionKind::RxAttenuator, 0, true}},
      {R"({"type":"unlink"})", {ActionKind::Unlink, 0, false}},
  };
  // A refused text holds no `Action` and so compares unequal to `want`, which makes the row fail
  // without a separate check.
  for (const auto& c : cases) EXPECT_EQ(read_action(Json::parse(c.json)), c.want) << c.json;

  // The object and array forms of a network are mixed within one list. `restart` and `apOpen` are
  // left out so that their defaults show.
  const auto plan = read_wifi_plan_input(Json::parse(
      R"({"networks":[{"ssid":"a"},["b","password1",true]],"add":{"ssid":"c"},"forget":" d ","apPassphrase":"p","apSsid":"s"})"));
  // Stops the test here on a refusal, since `*plan` below may only be used when there is a value.
  ASSERT_TRUE(plan) << plan.error();
  // What was left out reads as an empty passphrase, `false` for the open flags and `true` for
  // `restart`. The spaces in " d " stay: the reader trims nothing.
  const WifiPlanInput want{
      .networks = std::vector<NetworkInput>{{"a", "", false}, {"b", "password1", true}},
      .add = NetworkInput{"c", "", false},
      .forget = " d ",
      .ap_passphrase = "p",
      .ap_open = false,
      .ap_ssid = "s",
      .restart = true,
  };
  EXPECT_EQ(*plan, want);
}

using wifi::Encryption;
using wifi::Security;
using wifi::WifiNetwork;
using wifi::WifiPlan;

// Builds the expected plan of a row from the common base, so that the row states only what
// differs.
WifiPlan make(auto f) {
  WifiPlan p;
  // Matches what the reader gives when the page leaves `restart` out. It is set before `f` runs,
  // so a row can still turn it off.
  p.restart = true;
  f(p);
  return p;
}

// Covers the second step: the reader has already accepted the shape of the input, and
// `check_wifi_plan` judges its content and turns it into a `WifiPlan`.
TEST(WifiPlanCheck, MessagesAndPlans) {
  // Each network is good by itself, so only their number, five against a limit of four, can be
  // refused.
  const std::string five_valid = R"({"networks":[{"ssid":"a","passphrase":"password1"},{"ssid":"b","passphrase":"password1"},
      {"ssid":"c","passphrase":"password1"},{"ssid":"d","passphrase":"password1"},{"ssid":"e","passphrase":"password1"}]})";
  // This list is also one too long, but its fifth network lacks a password. The expected refusal
  // names "e" and not the count, which pins the order: each network is checked before the list's
  // length.
  const std::string fifth_bare = R"({"networks":[{"ssid":"a","passphrase":"password1"},{"ssid":"b","passphrase":"password1"},
      {"ssid":"c","passphrase":"password1"},{"ssid":"d","passphrase":"password1"},{"ssid":"e"}]})";
  // One byte over the limit of 32.
  const std::string long_name(33, 'n');
  struct Case {
    std::string json;
    Read<WifiPlan> want;
  };
  // Wraps a message as a failed `Read`, so refusals and plans share one column and one comparison.
  const auto refused = [](std::string m) { return Read<WifiPlan>(std::unexpected(std::move(m))); };
  // Network names are trimmed before they are checked: " home " and "home" count as the same name,
  // U+3000 is trimmed too, and an `apSsid` of spaces counts as not given. Passphrases and `forget`
  // keep their spaces, so the passphrase " " has 1 character. `restart` alone is no change,
  // whether left out or false. An empty `apPassphrase` still clashes with `apOpen`, and a network
  // marked open drops its passphrase.
  const Case cases[] = {
      {R"({})", refused("nothing to change")},
      {R"({"restart":false})", refused("nothing to change")},
      {R"({"apSsid":"   "})", refused("nothing to change")},
      {R"({"apOpen":true,"apPassphrase":""})", refused("choose either a new access point password or no password")},
      {R"({"apOpen":true})", make([](WifiPlan& p) { p.ap.passphrase = wifi::ApPassphrase::open(); })},
      {R"({"apOpen":false,"apPassphrase":" secret pass "})",
       make([](WifiPlan& p) { p.ap.passphrase = wifi::ApPassphrase::set(" secret pass "); })},
      {R"({"apPassphrase":"short"})", refused("access point: the passphrase must be 8 to 63 characters (it has 5)")},
      {R"({"apSsid":"\u3000 Stage AP \t"})", make([](WifiPlan& p) { p.ap.ssid = "Stage AP"; })},
      {R"({"apSsid":")" + long_name + R"("})", refused("network name \"" + long_name + "\" must be 1 to 32 bytes long")},
      {R"({"networks":[]})", refused("give 1 to 4 networks (0 given)")},
      {five_valid, refused("give 1 to 4 networks (5 given)")},
      {fifth_bare, refused("\"e\" needs a password (or mark it as an open network)")},
      {R"({"networks":[{"ssid":" home ","passphrase":"password1"},{"ssid":"home","passphrase":"password2"}]})",
       refused("network \"home\" is listed twice")},
      {R"({"networks":[{"ssid":"Home","passphrase":"password1"},{"ssid":"home","open":true}],"restart":false})",
       make([](WifiPlan& p) {
         // "Home" and "home" differ in case and so are two networks, kept in the order given.
         p.networks = std::vector{WifiNetwork::wpa2("Home", "password1"),
                                  WifiNetwork{"home", "", Security::None, Encryption::Ccmp}};
         p.restart = false;
       })},
      {R"({"networks":[{"ssid":"say \"hi\"","passphrase":"pass"}]})",
       refused("network \"say \\\"hi\\\"\": the passphrase must be 8 to 63 characters (it has 4)")},
      {R"({"add":{"ssid":"  cafe  "}})", refused("\"cafe\" needs a password (or mark it as an open network)")},
      {R"({"add":{"ssid":"cafe","passphrase":" "}})",
       refused("network \"cafe\": the passphrase must be 8 to 63 characters (it has 1)")},
      {R"({"add":{"ssid":"cafe","passphrase":"caf\u00e9 au lait"}})",
       refused("network \"cafe\": the passphrase may only contain printable ASCII characters")},
      {R"({"add":{"ssid":"cafe","open":true,"passphrase":"ignored"}})",
       make([](WifiPlan& p) { p.add = WifiNetwork{"cafe", "", Security::None, Encryption::Ccmp}; })},
      {R"({"add":{"ssid":" ","open":true}})", refused("network name \"\" must be 1 to 32 bytes long")},
      {R"({"add":{"ssid":")" + long_name + R"(","passphrase":"password1"}})",
       refused("network name \"" + long_name + "\" must be 1 to 32 bytes long")},
      {R"({"forget":" old "})", make([](WifiPlan& p) { p.forget = " old "; })},
      {R"({"forget":""})", refused("say which network to forget")},
      {R"({"networks":null,"add":null,"forget":"x"})", make([](WifiPlan& p) { p.forget = "x"; })},
  };
  for (const auto& c : cases) {
    const auto input = read_wifi_plan_input(Json::parse(c.json));
    // Every text here must pass the reader, so the refusals in the table come from the check
    // alone. A row that fails this ends the test, as there is no input to go on with.
    ASSERT_TRUE(input) << c.json << ": " << input.error();
    // Compares plan with plan or message with message; a plan where a refusal was expected, or the
    // reverse, is unequal.
    EXPECT_EQ(check_wifi_plan(*input), c.want) << c.json;
  }
}

TEST(PageArgs, JsonNestedDeeperThanTheLimitIsRefused) {
  // Far past the limit, at a depth where code that calls itself once per level could run out of
  // stack.
  std::string deep_arrays(100'000, '['), deep_objects;
  deep_arrays.append(100'000, ']');
  // Each round opens an object as the value of the one before. The 1 below is the innermost value,
  // and as many braces close the text, so it is well-formed and only its depth can be at fault.
  for (int i = 0; i < 100'000; ++i) deep_objects += "{\"a\":";
  deep_objects.append("1").append(100'000, '}');
  struct Case {
    std::string text;
    bool refused;
  };
  // 64 levels pass and 65 do not. In the row that starts with four closing brackets, the surplus
  // must not wrap the count round to a huge depth, nor make the 64 levels after it too many.
  const Case cases[] = {
      {std::string(64, '[') + std::string(64, ']'), false},
      {std::string(65, '[') + std::string(65, ']'), true},
      {deep_arrays, true},
      {deep_objects, true},
      // Brackets in strings, escaped quotes among them, are text.
      {"[\"" + std::string(200, '[') + "\\\"{{{\"]", false},
      {"{\"a\":[1,{\"b\":[]}],\"c\":{}}", false},
      // Closing more than was opened, or no JSON at all, is the parser's to refuse.
      {"]]]]" + std::string(64, '[') + std::string(64, ']'), false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // Only the start of the text is printed on a failure, since the deep ones run to hundreds of
    // thousands of characters.
    EXPECT_EQ(json_depth_refusal(c.text).has_value(), c.refused) << c.text.substr(0, 80);
  }
  // The loop only looks at whether there is a refusal; this pins its wording, and an empty result
  // would fail as well.
  EXPECT_EQ(json_depth_refusal(deep_arrays), "JSON nested deeper than 64 levels");
}

}  // namespace
}  // namespace omvela::app
