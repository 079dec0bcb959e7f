// Configuration records: golden bytes, their checks, and passphrase redaction.
#include "client/src/lib/log.hpp"
#include "client/src/wifi/import.hpp"
#include "client/src/wifi/record.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <gtest/gtest.h>

namespace omvela::wifi {
namespace {

using namespace std::chrono_literals;

// The fixed stretch between a profile's suite and its passphrase. It is the same for open, WPA and
// WPA2 networks, so the golden profiles share it.
const std::string kSecurityTail =
    R"(<value name="WEP Key Size">40</value><value name="WEP TX Key Index">1</value><value name="WEP Key 1 Key"></value><value name="WEP Key 2 Key"></value><value name="WEP Key 3 Key"></value><value name="WEP Key 4 Key"></value><value name="WPAx Key Type">Passphrase</value>)";
const std::string kAdvanced =
    R"(<configitem name="Advanced"><value name="TX Power Maximum">17 dBm</value><value name="Power Management">Disabled</value><value name="PM Interval">1 beacons (100 ms each)</value></configitem>)";

// Inserts its arguments as they are, without escaping, so callers pass text already in XML form.
// The expectation then does not depend on the escaping under test. The name goes in twice: as the
// group's instance attribute and as the Network Name value.
std::string golden_profile(std::string name, std::string suite, std::string pass, std::string enc) {
  return R"(<configgroup name="WLAN Profile" instance=")" + name + R"("><configitem name="Basic"><value name="Network Name">)" + name +
         R"(</value><value name="State">Enabled</value></configitem><configitem name="Security"><value name="Suite">)" + suite +
         "</value>" + kSecurityTail + R"(<value name="WPAx Passphrase">)" + pass +
         R"(</value><value name="WPAx Key"></value><value name="WPAx Encryption">)" + enc + "</value></configitem>" + kAdvanced +
         "</configgroup>";
}

// The size, both ends and the number of line breaks together catch an edit to the header. It ends
// with the opening configrecord tag, which is why the records built in the tests below carry only
// the closing one.
TEST(ConfigRecord, HeaderBytes) {
  EXPECT_EQ(kRecordHeader.size(), 534u);
  EXPECT_TRUE(kRecordHeader.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?>\n<!-- Automatically generated XML -->\n"));
  EXPECT_TRUE(kRecordHeader.ends_with("\n]>\n<configrecord version = \"0.1.0.1\">"));
  EXPECT_EQ(std::count(kRecordHeader.begin(), kRecordHeader.end(), '\n'), 14);
}

TEST(ConfigRecord, ShapesByteForByte) {
  // The passphrase given for an open network must not reach the record: its golden profile has an
  // empty passphrase value. Encryption::Both is written as "CCMP TKIP".
  WifiNetwork open{"Caf\xC3\xA9 & <Bar>", "ignored-pass", Security::None, Encryption::Both};
  WifiNetwork wpa{"Old", "tkip-pass", Security::Wpa, Encryption::Tkip};
  EXPECT_EQ(profile_group(open), golden_profile("Caf\xC3\xA9 &amp; &lt;Bar&gt;", "None", "", "CCMP TKIP"));
  EXPECT_EQ(profile_group(wpa), golden_profile("Old", "WPA", "tkip-pass", "TKIP"));

  // Giving networks replaces what is stored, so the record first asks for the saved profiles to be
  // deleted and then adds the new ones. Empty access point settings add no group at all. The
  // passphrase holds the five characters XML escapes.
  auto list = build_config_record(std::vector{WifiNetwork::wpa2("Office", "it's \"q\"&<>")}, ApSettings{});
  ASSERT_TRUE(list);
  EXPECT_EQ(*list,
            R"(<configgroup name="XML Import Control"><configitem name="Delete WLAN Profiles"><value>Enabled</value></configitem></configgroup>)" +
                golden_profile("Office", "WPA2", "it&apos;s &quot;q&quot;&amp;&lt;&gt;", "CCMP") + "</configrecord>");

  // Setting an access point passphrase also writes the suite and encryption, WPA2 with CCMP. The
  // access point's group comes after the profiles.
  auto both = build_config_record(std::vector{WifiNetwork::wpa2("A", "password1")},
                                  ApSettings{"Unit \"7\"", ApPassphrase::set("ap-secret")});
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->ends_with(
      golden_profile("A", "WPA2", "password1", "CCMP") +
      R"(<configgroup name="Access Point" instance="ap0"><configitem name="SSID"><value>Unit &quot;7&quot;</value></configitem><configitem name="Suite"><value>WPA2</value></configitem><configitem name="Encryption"><value>CCMP</value></configitem><configitem name="Passphrase"><value>ap-secret</value></configitem></configgroup></configrecord>)"));

  // Opening the access point writes only the suite None. Settings left unset are left out of the
  // record, so the module is not told to change them.
  EXPECT_EQ(*build_config_record(std::nullopt, ApSettings{std::nullopt, ApPassphrase::open()}),
            R"(<configgroup name="Access Point" instance="ap0"><configitem name="Suite"><value>None</value></configitem></configgroup></configrecord>)");
  EXPECT_EQ(*build_config_record(std::nullopt, ApSettings{"New", {}}),
            R"(<configgroup name="Access Point" instance="ap0"><configitem name="SSID"><value>New</value></configitem></configgroup></configrecord>)");
  // With nothing to write the result is an empty string, without even the closing tag, so a caller
  // can tell that there is nothing to send.
  EXPECT_EQ(*build_config_record(std::nullopt, ApSettings{}), "");
  EXPECT_EQ(delete_profile_record("a&b"),
            R"(<configgroup name="XML Import Control"><configitem name="WLAN Profile delete"><value name="name">a&amp;b</value></configitem></configgroup></configrecord>)");
  EXPECT_EQ(guest_visibility_record(true),
            R"(<configgroup name="Access Point" instance="ap0"><configitem name="Guest"><value>Enabled</value></configitem></configgroup></configrecord>)");
  EXPECT_EQ(guest_visibility_record(false),
            R"(<configgroup name="Access Point" instance="ap0"><configitem name="Guest"><value>Disabled</value></configitem></configgroup></configrecord>)");
}

TEST(ConfigRecord, BuildChecks) {
  // Reduces a result to one string, "ok" or the error's text, so that each check below is a single
  // comparison.
  auto msg = [](const std::optional<std::vector<WifiNetwork>>& nets, ApSettings ap = {}) {
    auto r = build_config_record(nets, ap);
    return r ? std::string("ok") : to_string(r.error());
  };
  auto n = [](const char* s) { return WifiNetwork::wpa2(s, "password1"); };
  // The builder checks its input itself, in its own words for the count, and does not rely on a
  // plan having been checked before.
  EXPECT_EQ(msg(std::vector<WifiNetwork>{}), "give at least one network");
  EXPECT_EQ(msg(std::vector(5, n("a"))), "the Wi-Fi module keeps at most 4 networks (5 given)");
  // The repeated name is found in second and third place, not just at the start of the list, and
  // its quote is escaped in the message.
  EXPECT_EQ(msg(std::vector{n("a"), n("b\""), n("b\"")}), "network \"b\\\"\" is listed twice");
  EXPECT_EQ(msg(std::vector{n("a")}, ApSettings{std::nullopt, ApPassphrase::set("x")}),
            "access point: the passphrase must be 8 to 63 characters (it has 1)");
}

// A passphrase can turn up as written in the record or as typed, so both forms are collected.
// Networks A and B share one passphrase, which is listed once in each form. "ap-pass-99" has
// nothing to escape, so its two forms are one entry. Network C is open, its passphrase is never
// written, and so it is not collected.
TEST(ConfigRecord, SecretsAreFoundInBothFormsAndRedacted) {
  auto record = *build_config_record(
      std::vector{WifiNetwork::wpa2("A", "p&ss<wd>\"1"), WifiNetwork::wpa2("B", "p&ss<wd>\"1"),
                  WifiNetwork{"C", "not-written", Security::None, Encryption::Ccmp}},
      ApSettings{std::nullopt, ApPassphrase::set("ap-pass-99")});
  auto secrets = collect_secrets(record);
  EXPECT_EQ(secrets, (std::vector<std::string>{"p&amp;ss&lt;wd&gt;&quot;1", "p&ss<wd>\"1", "ap-pass-99"}));
  auto shown = redact(record + " echo p&ss<wd>\"1", secrets);
  // "p&" begins both forms, "p&ss" and "p&amp;ss", so this one search covers them.
  EXPECT_EQ(shown.find("p&"), std::string::npos);
  EXPECT_EQ(shown.find("ap-pass-99"), std::string::npos);
  EXPECT_NE(shown.find(R"(<value name="WPAx Passphrase">(password)</value>)"), std::string::npos);
  EXPECT_TRUE(shown.ends_with(" echo (password)"));
  // A record that sets only the access point's name has no passphrase to hide.
  EXPECT_TRUE(collect_secrets(*build_config_record(std::nullopt, ApSettings{"x", {}})).empty());
}

// The number given starts the boundary, and it is raised until the boundary does not occur in the
// record. With 42 and 43 both present in the text, 44 is used. In the body, each delimiter line is
// the boundary with two more dashes in front, hence six dashes there against four in the header.
TEST(ConfigImport, MultipartBodyAndBoundary) {
  auto m = multipart_record("<r/>", 42);
  EXPECT_EQ(m.boundary, "----omvela42");
  EXPECT_EQ(m.content_type, "multipart/form-data; boundary=----omvela42");
  EXPECT_EQ(m.body, "------omvela42\r\nContent-Disposition: form-data; name=\"configrecord\"\r\n\r\n<r/>\r\n------omvela42--\r\n");
  EXPECT_EQ(multipart_record("x ----omvela42 ----omvela43", 42).boundary, "----omvela44");
}

// The fake module refuses the import and repeats the passphrase in its answer. The answer could
// reach the user through the error and the log through the request, so both are searched.
TEST(ConfigImport, PostsTheRecordAndKeepsPassphrasesOutOfLogsAndErrors) {
  using testing::SeenRequest;
  testing::FakeModule m([](const SeenRequest& r) {
    if (r.target != "/import/config") return testing::ok();
    // A module that echoes what it choked on.
    return testing::status(500, "<p>bad value p&amp;ss&lt;wd&gt;&quot;1 in " + r.body.substr(r.body.find("<value name=\"WPAx Passphrase\">"), 60) + "</p>");
  });
  auto c = *xpico::XpicoClient::create(boost::asio::ip::make_address("127.0.0.1"), m.port(), "admin", "pw");
  auto body = *build_config_record(std::vector{WifiNetwork::wpa2("A", "p&ss<wd>\"1")}, ApSettings{});
  // The capture has to exist before the import runs, or the lines logged during it would be
  // missed.
  log::Capture capture;
  auto r = testing::run(import_config(c, body));
  ASSERT_FALSE(r);
  auto text = to_string(r.error());
  // The module's answer is left out whole rather than redacted, leaving just the request and the
  // status.
  EXPECT_EQ(text, "HTTP: POST /import/config: 500 Internal Server Error: (not shown: it may hold a passphrase)");
  EXPECT_EQ(text.find("p&"), std::string::npos) << text;

  auto sent = m.requests().back();
  EXPECT_TRUE(sent.header("Content-Type").starts_with("multipart/form-data; boundary=----omvela"));
  // What is sent must still carry the real passphrase: redaction applies to what is shown, not to
  // the request. The search also pins that the header comes directly before the record and the
  // closing delimiter after it.
  EXPECT_NE(sent.body.find(std::string(kRecordHeader) + body + "\r\n--"), std::string::npos);
  // The logged size counts the header as well as the record, that is, the whole text imported.
  EXPECT_TRUE(capture.contains(fmt::format("import record ({} bytes): ", kRecordHeader.size() + body.size())));
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("p&ss"), std::string::npos) << line;
    EXPECT_EQ(line.find("p&amp;ss"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace omvela::wifi
