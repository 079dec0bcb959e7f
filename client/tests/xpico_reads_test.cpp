// Status reads, the unit-name file, the scan and the restart against a scripted module.
#include "client/src/lib/log.hpp"
#include "client/src/xpico/name_file.hpp"
#include "client/src/xpico/restart.hpp"
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/status.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <gtest/gtest.h>

#include <map>

namespace omvela::xpico {
namespace {

using namespace std::chrono_literals;
using testing::FakeModule;
using testing::run;
using testing::Scripted;
using testing::SeenRequest;

// The module's own waits by default, as what the scripted module answers may come late.
XpicoClient client_for(const FakeModule& m, XpicoOptions o = {}) {
  // The port comes from the scripted module itself, so several modules can run side by side and
  // each client talks to its own.
  return *XpicoClient::create(boost::asio::ip::make_address("127.0.0.1"), m.port(), "admin", "pw", o);
}

// For a request the module stalls on: its wait runs out after a second.
XpicoOptions short_waits() {
  XpicoOptions o;
  // The restart cases spell this limit out as "within 1 s" in the errors they expect, so a change
  // here has to be made there too.
  o.request = 1000ms;
  return o;
}

// Two values need tidying on the way in: the build date loses its bracketed time and is expected
// as "Aug 12 2016", and the channel " 6 " loses its blanks and is expected as "6".
const std::string kDevice = R"(<statusrecord><statusgroup name="Device"><statusitem name="Build Date"><value>Aug 12 2016 (09:30:00)</value></statusitem></statusgroup>
  <statusgroup name="Access Point" instance="ap0"><statusitem name="Channel"><value> 6 </value></statusitem></statusgroup></statusrecord>)";
const std::string kWlan = R"(<statusrecord><statusgroup name="WLAN" instance="wlan0"><statusitem name="Connection State"><value>Connected</value></statusitem>
  <statusitem name="SSID"><value>Office</value></statusitem><statusitem name="BSSID"><value>00:11:22:33:44:55</value></statusitem></statusgroup></statusrecord>)";
// Guest is the one item here that does not stay text: "Enabled" is expected to come out as true in
// the ApConfig.
const std::string kAp = R"(<configrecord><configgroup name="Access Point" instance="ap0"><configitem name="SSID"><value>Unit-7</value></configitem>
  <configitem name="Guest"><value>Enabled</value></configitem><configitem name="Suite"><value>WPA2</value></configitem>
  <configitem name="Encryption"><value>CCMP</value></configitem><configitem name="Mode"><value>Always Up</value></configitem></configgroup></configrecord>)";
// These groups have no items, so the network names can come only from the instance attributes, and
// they are expected in document order.
const std::string kSaved = R"(<configrecord><configgroup name="WLAN Profile" instance="Office"/><configgroup name="WLAN Profile" instance="Home"/></configrecord>)";

// Answers the four exports by their form; `broken` names the forms that get a 500.
FakeModule::Script exports(std::map<std::string, unsigned> broken = {}) {
  // The map is captured by copy because the returned script is called after this function's
  // parameter is gone.
  return [broken](const SeenRequest& r) {
    // Broken forms are looked up first, so they win over the normal answers below. The form is
    // repeated in the body, which lets a test tell from the error text which of the reads failed.
    if (auto it = broken.find(r.body); it != broken.end()) return testing::status(it->second, "broken " + r.body);
    if (r.body == kDeviceStatusForm || r.body == "optionalGroupList=Device") return testing::ok(kDevice);
    if (r.body == kWlanStatusForm) return testing::ok(kWlan);
    if (r.body == kApConfigForm) return testing::ok(kAp);
    if (r.body == kSavedNetworksForm) return testing::ok(kSaved);
    // A form that matches none of the above gets a 404, so a changed request form shows up as a
    // failed read.
    return testing::status(404);
  };
}

TEST(XpicoStatus, ReadsTheFourExportsAndJoinsThem) {
  FakeModule m(exports());
  auto status = run(read_status(client_for(m)));
  ASSERT_TRUE(status) << to_string(status.error());
  EXPECT_EQ(status->firmware, "Aug 12 2016");
  EXPECT_EQ(status->ap_channel, "6");
  EXPECT_EQ(status->ap, (ApConfig{"Unit-7", true, "WPA2", "CCMP", "Always Up"}));
  EXPECT_EQ(status->wlan, (WlanStatus{"Connected", "Office", "00:11:22:33:44:55"}));
  EXPECT_EQ(status->saved, (std::vector<std::string>{"Office", "Home"}));
  EXPECT_EQ(connected_ssid(*status), "Office");

  // Sorted and counted instead of compared in order, so the four reads may arrive in any sequence.
  // A form sent twice gives a count of 2 and fails, while requests other than these four are
  // ignored.
  std::multiset<std::string> sent;
  for (const auto& r : m.requests()) sent.insert(r.target + " " + r.body);
  for (auto want : {"/export/status optionalGroupList=Device;Access Point:ap0", "/export/status optionalGroupList=WLAN:wlan0",
                    "/export/config optionalGroupList=Access Point:ap0", "/export/config optionalGroupList=WLAN Profile"})
    EXPECT_EQ(sent.count(want), 1u) << want;
}

// When several reads fail, one error is reported by a fixed rank and not by arrival: the device
// status first, then the access point config, then the WLAN status. With all three broken, the 502
// of the device read is the one expected. A failed read of the saved networks is no error at all.
TEST(XpicoStatus, ErrorPrecedence) {
  struct Case {
    std::map<std::string, unsigned> broken;
    const char* want;  // empty: success
  };
  const std::string dev(kDeviceStatusForm), ap(kApConfigForm), wlan(kWlanStatusForm), saved(kSavedNetworksForm);
  const Case cases[] = {
      {{{saved, 500}}, ""},
      {{{ap, 500}, {wlan, 503}}, "HTTP: POST /export/config: 500 Internal Server Error: broken optionalGroupList=Access Point:ap0"},
      {{{ap, 500}, {wlan, 503}, {dev, 502}},
       "HTTP: POST /export/status: 502 Bad Gateway: broken optionalGroupList=Device;Access Point:ap0"},
      {{{wlan, 503}}, "HTTP: POST /export/status: 503 Service Unavailable: broken optionalGroupList=WLAN:wlan0"},
  };
  for (const auto& c : cases) {
    FakeModule m(exports(c.broken));
    auto status = run(read_status(client_for(m)));
    if (*c.want == 0) {
      ASSERT_TRUE(status);
      // The failed read leaves an empty list, so a caller can't tell it from a module with no
      // saved networks by this field alone.
      EXPECT_TRUE(status->saved.empty());
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(to_string(status.error()), c.want);
    }
  }
}

TEST(XpicoStatus, NotXmlFailsTheRead) {
  // The status is a 200, so the failure can come only from parsing the unclosed page.
  FakeModule m([](const SeenRequest&) { return testing::ok("<html>oops"); });
  auto r = run(read_wlan_status(client_for(m)));
  ASSERT_FALSE(r);
  // Just the beginning is compared, as the details in the brackets after it are not fixed by this
  // test.
  EXPECT_TRUE(to_string(r.error()).starts_with("HTTP: could not parse XML from the module ("));
}

TEST(XpicoNameFile, RoundTripKeepsAwkwardNames) {
  // The script holds this by reference, so a PUT changes what the next GET returns. It starts with
  // neither a name nor a sample element, which must read as two empty strings and not as an error.
  std::string stored = "<xml/>";
  FakeModule m([&](const SeenRequest& r) {
    // Writing and reading use different paths for the same file: PUT goes to /fs/config.xml and
    // GET to /ajax/fs/config.xml.
    if (r.method == "PUT" && r.target == "/fs/config.xml") {
      stored = r.body;
      return testing::status(204);
    }
    if (r.method == "GET" && r.target == "/ajax/fs/config.xml") return testing::ok(stored);
    // The client may post to /export/status ahead of the request under test, as the scan test's
    // list of paths shows, so that post has to succeed.
    return r.target == "/export/status" ? testing::ok() : testing::status(404);
  });
  auto c = client_for(m);
  auto empty = run(read_name_file(c));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (DeviceConfig{"", ""}));

  // The name holds "]]>", which would close a CDATA section early. The writer splits it over two
  // sections: the first ends after "]]" and the second begins with ">", so a parser joins them
  // back into the same text. The sample value is escaped instead, "&" becoming "&amp;".
  DeviceConfig wanted{"Stage ]]> left & <right>", "m&s"};
  ASSERT_TRUE(run(write_name_file(c, wanted)));
  EXPECT_EQ(stored,
            R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[Stage ]]]]><![CDATA[> left & <right>]]></name><sample>m&amp;s</sample></xml>)");
  auto put = m.requests().back();
  EXPECT_EQ(put.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(run(read_name_file(c)), wanted);

  // Empty values still write both elements, so the file keeps its shape.
  EXPECT_EQ(name_file_text({"", ""}),
            R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[]]></name><sample></sample></xml>)");
}

// Whatever the module's file holds, the name read is one a rename could have written;
// the other value comes back as it was.
TEST(XpicoNameFile, AHostileNameIsReadTidied) {
  // The literal is split after \xAE because a hex escape takes as many hex digits as follow, and
  // the "e" of "evil" is one. Those three bytes are U+202E, which turns the text direction around.
  const std::string file = "<xml><name><![CDATA[\xE2\x80\xAE" "evil\x1B[2J" + std::string(100'000, 'x') +
                           "]]></name><sample>\xE2\x80\xAEms</sample></xml>";
  FakeModule m([&](const SeenRequest& r) {
    if (r.method == "GET" && r.target == "/ajax/fs/config.xml") return testing::ok(file);
    return r.target == "/export/status" ? testing::ok() : testing::status(404);
  });
  auto c = client_for(m);
  auto read = run(read_name_file(c));
  ASSERT_TRUE(read) << to_string(read.error());
  // The direction mark and the escape character are dropped, and the rest is cut to 40 characters:
  // "evil[2J" is 7 and 33 of the 100,000 x's fill it up.
  EXPECT_EQ(read->name, "evil[2J" + std::string(33, 'x'));
  EXPECT_EQ(read->delay_unit, "\xE2\x80\xAEms");
}

TEST(XpicoNameFile, MissingFileAndRefusedWrite) {
  // These 404 answers have no body, so the errors below end after the reason phrase, unlike those
  // of the broken exports.
  FakeModule m([](const SeenRequest& r) { return r.target == "/export/status" ? testing::ok() : testing::status(404); });
  auto c = client_for(m);
  auto read = run(read_name_file(c));
  ASSERT_FALSE(read);
  EXPECT_EQ(to_string(read.error()), "HTTP: GET /ajax/fs/config.xml: 404 Not Found");
  auto write = run(write_name_file(c, {"a", "ms"}));
  ASSERT_FALSE(write);
  EXPECT_EQ(to_string(write.error()), "HTTP: PUT /fs/config.xml: 404 Not Found");
}

TEST(XpicoScan, StartsWaitsAndFetches) {
  FakeModule m([](const SeenRequest& r) {
    if (r.target == "/ajax/quickconnect/results")
      return testing::ok("<results><network><ssid>Office</ssid><channel>6</channel><rssi>-48 dBm</rssi></network></results>");
    return testing::ok("<html>scanning</html>");
  });
  // A zero wait between starting the scan and fetching its results keeps the test quick.
  auto found = run(scan_networks(client_for(m), 0ms));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].rssi, -48);
  // The whole list is compared in order: the scan must be started before its results are asked
  // for, and they are fetched once.
  EXPECT_EQ(m.paths(), (std::vector<std::string>{"POST /export/status", "POST /", "GET /ajax/quickconnect/results"}));
  EXPECT_EQ(m.requests()[1].body, "ajax=WLANScanSSID&ssid=&Scan=Scan&iehack=");

  FakeModule refusing([](const SeenRequest& r) { return r.target == "/" ? testing::status(403) : testing::ok(); });
  auto refused = run(scan_networks(client_for(refusing), 0ms));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusing.paths().back(), "POST /");  // no fetch after a failed start
}

TEST(XpicoRestart, FallsBackOnA4xxAndNamesBothFailures) {
  struct Case {
    // The answers to the first way of restarting and to the fallback. Rows that must not reach the
    // fallback leave the second one as {}.
    Scripted reboot, action;
    // The requests expected in order, without the posts to /export/status. It can't be empty, as
    // its last entry is what the test waits for.
    std::vector<std::string> paths;
    const char* error;  // empty: success
    const char* event;  // a debug line expected, or empty for none at all
    // Taken without the module saying it restarts: its words. None: confirmed.
    std::optional<std::string> said = std::nullopt;
  };
  // In these rows only a 404 leads on to the second path; a 500 or a stall on /reboot ends the
  // attempt at once. Any 200 counts as success, even one whose words say the reboot failed, and is
  // then marked as unconfirmed with those words passed on.
  const Case cases[] = {
      {testing::ok("Please wait while the device restarts"), {}, {"POST /reboot"}, "", ""},
      {testing::ok("<p>Bye</p>"), {}, {"POST /reboot"}, "", "unexpected reboot response: Bye", "Bye"},
      {testing::ok("<h1>Reboot failed</h1> flash busy"), {}, {"POST /reboot"}, "",
       "unexpected reboot response: Reboot failed flash busy", "Reboot failed flash busy"},
      {testing::status(404), testing::ok(), {"POST /reboot", "POST /action/status"}, "",
       "HTTP: POST /reboot: 404 Not Found; trying the Device page's Reboot action"},
      {testing::status(500, "boom"), {}, {"POST /reboot"}, "HTTP: POST /reboot: 500 Internal Server Error: boom", ""},
      {testing::status(404), testing::status(500), {"POST /reboot", "POST /action/status"},
       "HTTP: POST /action/status: 500 Internal Server Error (and before that, POST /reboot: 404 Not Found)", ""},
      {testing::status(404), testing::stalled(), {"POST /reboot", "POST /action/status"},
       "HTTP: timed out waiting for HTTP response (POST http://127.0.0.1:PORT/action/status: no complete answer within 1 s) "
       "(and before that, POST /reboot: 404 Not Found)",
       ""},
      {testing::stalled(), {}, {"POST /reboot"}, "timed out waiting for HTTP response (POST http://127.0.0.1:PORT/reboot: no complete answer within 1 s)", ""},
  };
  for (const auto& k : cases) {
    FakeModule m([&](const SeenRequest& r) {
      if (r.target == "/reboot") return k.reboot;
      if (r.target == "/action/status") return k.action;
      return testing::ok();
    });
    // Set up before the call, so that the lines logged during the restart are caught.
    log::Capture capture;
    // Only rows with a stall get the one-second limit; the others keep the default waits, so a
    // slow machine doesn't turn them into timeouts.
    const bool stalls = k.reboot.stall || k.action.stall;
    auto c = client_for(m, stalls ? short_waits() : XpicoOptions{});
    auto done = run(reboot_module(c));
    // The request the module stalls on may be read only after the client gave up.
    EXPECT_TRUE(m.wait_for([&](const auto& seen) {
      return std::ranges::any_of(seen, [&](const SeenRequest& r) { return r.method + " " + r.target == k.paths.back(); });
    }));
    std::vector<std::string> paths;
    for (auto& p : m.paths())
      if (p != "POST /export/status") paths.push_back(p);
    EXPECT_EQ(paths, k.paths);
    if (*k.error == 0) {
      ASSERT_TRUE(done) << to_string(done.error());
      EXPECT_EQ(done->confirmed, !k.said);
      EXPECT_EQ(done->said, k.said.value_or(""));
    } else {
      ASSERT_FALSE(done);
      std::string want = k.error;
      // The port differs from module to module, so it is filled in here. One replacement is
      // enough, as no row names it twice.
      if (auto at = want.find("PORT"); at != std::string::npos) want.replace(at, 4, std::to_string(m.port()));
      EXPECT_EQ(to_string(done.error()), want);
      // The kind follows the wording. A stall on /reboot itself is a Timeout, but a stall on the
      // fallback is reported as Http, because that error also carries the earlier 404.
      EXPECT_EQ(done.error().kind(), want.starts_with("HTTP: ") ? Error::Kind::Http : Error::Kind::Timeout);
    }
    if (*k.event) {
      EXPECT_TRUE(capture.contains(k.event)) << k.event;
    }
    // Picks the row whose answer confirms the restart, where no line may call the response
    // unexpected.
    if (std::string_view(k.reboot.body).starts_with("Please")) {
      for (auto& line : capture.lines()) EXPECT_EQ(line.find("unexpected"), std::string::npos);
    }
    if (m.requests()[0].target == "/reboot") {
      EXPECT_EQ(m.requests()[0].header("Content-Length"), "0");
    }
  }
}

}  // namespace
}  // namespace omvela::xpico
