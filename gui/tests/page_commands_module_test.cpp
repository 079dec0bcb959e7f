// The page commands that work on a unit's Wi-Fi module (rename_unit, wifi_scan,
// wifi_restart, wifi_apply), through the dispatcher against the demo system's
// simulated modules and a scripted module on 127.0.0.1.
#include "gui/src/commands/page_command_options.hpp"
#include "gui/src/commands/wifi_status.hpp"
#include "gui/tests/page_commands_fixture.hpp"
#include "client/src/xpico/name_file.hpp"
#include "client/src/lib/log.hpp"
#include "client/tests/login_offers.hpp"
#include "client/tests/secret_echo.hpp"
#include "client/tests/writable_module.hpp"
#include "client/tests/xpico_fake_module.hpp"

namespace omvela::testing {
namespace {

constexpr std::string_view kNameFile =
    R"(<?xml version="1.0"?><xml><name>Old name</name><sample>a&amp;b&lt;c</sample></xml>)";

// An app whose real units' modules answer at the scripted module's port, and one such
// unit, offline: nothing listens on its control port.
struct ModuleBench {
  explicit ModuleBench(FakeModule::Script script) : module(std::move(script)), app(quick_manager(module.port())) {
    id = app.manager().add(held.local_endpoint(), false, std::nullopt, std::nullopt);
  }
  FakeModule module;
  TestApp app;
  asio::io_context io;
  asio::ip::tcp::socket held{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string id;
};

std::vector<std::string> demo_ids(TestApp& app) {
  std::vector<std::string> ids;
  for (const auto& view : app.manager().list()) {
    if (view["demo"] == true) ids.push_back(view["id"]);
  }
  return ids;
}

Json with_id(const std::string& id) { return Json{{"id", id}}; }

// The requests a command made, without the module client's own login probe.
std::vector<SeenRequest> command_requests(const FakeModule& module) {
  std::vector<SeenRequest> out;
  for (auto& r : module.requests()) {
    if (r.target != "/export/status") out.push_back(r);
  }
  return out;
}
std::vector<std::string> command_paths(const FakeModule& module) {
  std::vector<std::string> out;
  for (auto& r : command_requests(module)) out.push_back(r.method + " " + r.target);
  return out;
}

// A name with the CDATA end marker, and one with the joiners a Persian word and emoji
// ZWJ sequences need: each reaches the page and reads back from the module as written.
TEST(RenameCommand, ADemoUnitKeepsItsNameAsWritten) {
  TestApp app;
  ASSERT_TRUE(app.call("start_demo"));
  auto ids = demo_ids(app);
  ASSERT_FALSE(ids.empty());
  auto entry = app.manager().unit(ids[0]);
  auto client = app.manager().module_client(**entry);
  ASSERT_TRUE(client);
  for (const std::string name : {"Stage ]]> left",
                                 "\u0646\u0627\u0645\u0647\u200C\u0627\u06CC \u2764\uFE0F\u200D\U0001F525 "
                                 "\U0001F469\U0001F3FD\u200D\U0001F4BB"}) {
    SCOPED_TRACE(name);
    auto from = app.host->count();
    auto answer = app.call("rename_unit", Json{{"id", ids[0]}, {"name", name}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_TRUE(app.host->unit_event(ids[0], [&](const Json& v) { return v["name"] == name; }, from));
    // Read back from the module itself.
    auto file = run(xpico::read_name_file(*client));
    ASSERT_TRUE(file) << to_string(file.error());
    EXPECT_EQ(file->name, name);
  }
}

TEST(RenameCommand, AnOfflineUnitIsRenamedThroughItsModuleKeepingTheOtherValue) {
  WritableModule state(Takes::Yes, true, "a&amp;b&lt;c");
  ModuleBench bench([&](const SeenRequest& r) { return state.answer(r); });
  auto from = bench.app.host->count();
  auto answer = bench.app.call("rename_unit", Json{{"id", bench.id}, {"name", "Front"}});
  ASSERT_TRUE(answer) << answer.error();
  auto seen = command_requests(bench.module);
  ASSERT_EQ(command_paths(bench.module),
            (std::vector<std::string>{"GET /ajax/fs/config.xml", "PUT /fs/config.xml", "GET /ajax/fs/config.xml"}));
  EXPECT_EQ(seen[1].body,
            R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[Front]]></name><sample>a&amp;b&lt;c</sample></xml>)");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(bench.app.host->unit_event(bench.id, [](const Json& v) { return v["name"] == "Front"; }, from));
}

// A module answers a name write 200 whatever it made of it: the board shows a new name
// only once the module's file reads it back, and then the name as read back.
TEST(RenameCommand, TheBoardShowsOnlyTheNameReadBack) {
  struct Case {
    Takes takes;
    std::string asked;
    std::string answer;  // the command's error; empty: it succeeds
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases{
      {Takes::Yes, "  Front  ", "", "Front"},
      {Takes::No, "New name", "renaming failed: the Wi-Fi module accepted the new name but keeps \"Old name\"",
       std::nullopt},
      {Takes::ReadsRefused, "New name",
       "renaming failed: reading the name back from the Wi-Fi module: HTTP: GET /ajax/fs/config.xml: 500", std::nullopt},
      {Takes::ItemMissing, "New name", "renaming failed: the Wi-Fi module accepted the new name but keeps \"\"",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.takes));
    WritableModule state(c.takes);
    ModuleBench bench([&](const SeenRequest& r) { return state.answer(r); });
    auto from = bench.app.host->count();
    auto answer = bench.app.call("rename_unit", Json{{"id", bench.id}, {"name", c.asked}});
    if (c.answer.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_TRUE(bench.app.host->unit_event(bench.id, [&](const Json& v) { return v["name"] == *c.shown; }, from));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with(c.answer)) << answer.error();
    }
    EXPECT_EQ((*bench.app.manager().unit(bench.id))->state().name, c.shown);
  }
}

TEST(RenameCommand, RefusalsAndFailuresLeaveTheNameAlone) {
  struct Case {
    const char* name;
    std::string new_name;
    Scripted read;
    Scripted write;
    std::string starts;
    std::size_t requests;
  };
  const std::vector<Case> cases{
      {"control character", "bad\x01name", ok(std::string(kNameFile)), ok(),
       "a unit name cannot contain U+0001", 0},
      {"C1 control", "a\u0085b", ok(std::string(kNameFile)), ok(),
       "a unit name cannot contain U+0085: a control character is never shown", 0},
      {"direction control", "\u202Eevil", ok(std::string(kNameFile)), ok(),
       "a unit name cannot contain U+202E: a direction control makes a name show as another", 0},
      {"invisible character", "Sta\u00ADge", ok(std::string(kNameFile)), ok(),
       "a unit name cannot hold an invisible character (U+00AD)", 0},
      {"not UTF-8", "bad\xFFname", ok(std::string(kNameFile)), ok(), "invalid args `name` for command `rename_unit`: ",
       0},
      {"read refused", "Front", status(500, "broken"), ok(), "renaming failed: reading the name: HTTP: ", 1},
      {"read not XML", "Front", ok("<xml><name>"), ok(), "renaming failed: reading the name: ", 1},
      {"write refused", "Front", ok(std::string(kNameFile)), status(500, "full"), "renaming failed: the unit's module refused the new name: HTTP: ", 2},
  };
  for (const auto& c : cases) {
    ModuleBench bench([&](const SeenRequest& r) { return r.method == "GET" ? c.read : c.write; });
    auto answer = bench.app.call("rename_unit", Json{{"id", bench.id}, {"name", c.new_name}});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.starts)) << c.name << ": " << answer.error();
    EXPECT_EQ(command_requests(bench.module).size(), c.requests) << c.name;
    EXPECT_EQ((*bench.app.manager().unit(bench.id))->state().name, std::nullopt) << c.name;
  }
  TestApp app;
  EXPECT_EQ(app.call("rename_unit", Json{{"id", "10.0.0.9:10001"}, {"name", "x"}}).error(),
            "unknown unit 10.0.0.9:10001");
}

constexpr std::string_view kScanResults = R"(<?xml version="1.0"?><results>
<network><ssid>Hall</ssid><bssid>00:11:22:33:44:01</bssid><channel>6</channel><rssi>-70 dBm</rssi><flags>[WPA2-PSK-CCMP]</flags></network>
<network><ssid></ssid><bssid>00:11:22:33:44:02</bssid><channel>1</channel><rssi>-10</rssi><flags></flags></network>
<network><ssid>Bar</ssid><bssid>00:11:22:33:44:03</bssid><channel>11</channel><rssi></rssi><flags>[wep]</flags></network>
<network><ssid>Hall</ssid><bssid>00:11:22:33:44:04</bssid><channel>36</channel><rssi>-50</rssi><flags>[rsn]</flags></network>
<network><ssid>Open</ssid><bssid>00:11:22:33:44:05</bssid><channel>1</channel><rssi>-60</rssi><flags></flags></network>
</results>)";

// A module answering every request with a document nested 200,000 deep: each unit it
// serves shows no name and its commands answer the error, while the app, and every
// other unit, carry on.
TEST(HostileModule, ADocumentNestedTooDeepIsThatUnitsErrorAndNothingElse) {
  std::string deep = R"(<?xml version="1.0"?>)";
  for (int i = 0; i < 200'000; ++i) deep += "<a>";
  for (int i = 0; i < 200'000; ++i) deep += "</a>";
  FakeModule module([&](const SeenRequest&) { return ok(deep); });
  // The refusal is under test, not the time: the race-checking build takes longer than
  // the module's own 10 s to take in 1.2 MB of nesting.
  auto options = quick_manager(module.port());
  options.unit.module.request = 30s;
  TestApp app(std::move(options));
  ScriptedUnit tx(DeviceType::Tx, Protocol::V4_0), rx(DeviceType::Rx, Protocol::V4_0);
  ASSERT_TRUE(app.add_online(tx.addr()));
  ASSERT_TRUE(app.add_online(rx.addr()));
  // Both units' names were asked for (and refused).
  ASSERT_TRUE(module.wait_for([](const std::vector<SeenRequest>& seen) {
    return std::ranges::count_if(seen, [](const SeenRequest& r) { return r.target == "/ajax/fs/config.xml"; }) >= 2;
  }, 60s));
  const std::string refused = "could not parse XML from the module (elements nested deeper than 64 levels): ";
  // The command's own 10 s limit is lifted too: a loaded machine takes that long as well.
  auto status = app.run([](app::CommandState s, Json a) { return app::read_wifi_status(std::move(s), std::move(a), {30s}); },
                        with_id(tx.id()), 60s);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("reading the Wi-Fi settings failed: HTTP: " + refused)) << status.error().substr(0, 200);
  auto rename = app.call("rename_unit", Json{{"id", rx.id()}, {"name", "Front"}});
  ASSERT_FALSE(rename);
  EXPECT_TRUE(rename.error().starts_with("renaming failed: reading the name: HTTP: " + refused)) << rename.error().substr(0, 200);
  auto listed = app.call("list_units");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& view : *listed) {
    EXPECT_EQ(view["online"], true) << view.dump();
    EXPECT_EQ(view["name"], nullptr) << view.dump();
  }
  EXPECT_TRUE(app.call("apply", Json{{"id", tx.id()}, {"action", {{"type", "identify"}}}}));
}

// What a module sends reaches the page without control characters or direction
// controls, cut to its bound, and a body that is no text by its size: networks, errors
// and the opening of an answer alike.
TEST(HostileModule, AModulesControlBytesReachThePageCleaned) {
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcbH\xcd\xc9\xc9\x07\x00", 17);
  ModuleBench bench([&](const SeenRequest& r) {
    if (r.target == "/ajax/quickconnect/results")
      return ok("<results><network><ssid>&#x202E;Venue&#27;[2J&#7;\xe9</ssid><rssi>-40 dBm</rssi><flags>WPA2&#x9b;</flags>"
                "</network><network><ssid>" + std::string(200, 'x') + "</ssid><rssi>-50</rssi></network></results>");
    if (r.target == "/ajax/fs/config.xml") return status(500, gzip);
    if (r.method == "POST" && r.target == "/") return ok();
    return status(500, "\x1b[2J\x1b]0;title\x07 Bad\u2066 request\u2029");
  });
  auto scan = [](app::CommandState s, Json a) {
    return app::wifi_scan_with(std::move(s), std::move(a), {.real_wait = xpico::Millis(20), .demo_wait = {}});
  };
  auto networks = bench.app.run(scan, with_id(bench.id));
  ASSERT_TRUE(networks) << networks.error();
  EXPECT_EQ(*networks, Json::parse(R"([{"ssid": "Venue[2J\uFFFD", "channel": null, "rssi": -40, "secured": true},
                                       {"ssid": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx\u2026", "channel": null, "rssi": -50, "secured": false}])"));
  auto status = bench.app.call("wifi_status", with_id(bench.id));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "reading the Wi-Fi settings failed: HTTP: POST /export/status: 500 Internal Server Error: [2J]0;title Bad request");
  auto rename = bench.app.call("rename_unit", Json{{"id", bench.id}, {"name", "Front"}});
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error(),
            "renaming failed: reading the name: HTTP: GET /ajax/fs/config.xml: 500 Internal Server Error: 17 bytes that are not text");
}

TEST(WifiScanCommand, ListsNamedNetworksStrongestFirstOncePerName) {
  ModuleBench bench([](const SeenRequest& r) { return r.method == "GET" ? ok(std::string(kScanResults)) : ok("<html>not xml"); });
  auto scan = [](app::CommandState s, Json a) {
    return app::wifi_scan_with(std::move(s), std::move(a), {.real_wait = xpico::Millis(20), .demo_wait = {}});
  };
  auto answer = bench.app.run(scan, with_id(bench.id));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"([
    {"ssid": "Hall", "channel": 36, "rssi": -50, "secured": true},
    {"ssid": "Open", "channel": 1, "rssi": -60, "secured": false},
    {"ssid": "Bar", "channel": 11, "rssi": null, "secured": true}])"));
  auto seen = command_requests(bench.module);
  ASSERT_EQ(command_paths(bench.module), (std::vector<std::string>{"POST /", "GET /ajax/quickconnect/results"}));
  EXPECT_EQ(seen[0].body, "ajax=WLANScanSSID&ssid=&Scan=Scan&iehack=");

  ModuleBench failing([](const SeenRequest&) { return status(500, "busy"); });
  auto failed = failing.app.run(scan, with_id(failing.id));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("scanning failed: HTTP: ")) << failed.error();
}

TEST(WifiScanAndRestart, DemoUnitsModulesScanAndRestart) {
  TestApp app;
  ASSERT_TRUE(app.call("start_demo"));
  auto ids = demo_ids(app);
  ASSERT_FALSE(ids.empty());
  auto scan = app.call("wifi_scan", with_id(ids[0]));
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_TRUE(scan->is_array());
  ASSERT_FALSE(scan->empty());
  for (std::size_t i = 1; i < scan->size(); ++i) {
    EXPECT_GE((*scan)[i - 1]["rssi"].get<int>(), (*scan)[i]["rssi"].get<int>());
  }
  auto restart = app.call("wifi_restart", with_id(ids[0]));
  ASSERT_TRUE(restart) << restart.error();
  EXPECT_EQ(*restart, Json(nullptr));
  EXPECT_EQ(app.call("wifi_restart", with_id("10.0.0.9:10001")).error(), "unknown unit 10.0.0.9:10001");
}

TEST(WifiRestartCommand, AModuleThatRefusesBothWaysFails) {
  ModuleBench bench([](const SeenRequest&) { return status(500, "no"); });
  auto answer = bench.app.call("wifi_restart", with_id(bench.id));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("restarting the Wi-Fi module failed: ")) << answer.error();
}

Json add_plan(std::string passphrase) {
  return Json{{"add", {{"ssid", "Venue"}, {"passphrase", std::move(passphrase)}}}, {"restart", false}};
}

TEST(WifiApplyCommand, OneOutcomePerIdInOrderWithTheFailingUnitInItsPlace) {
  // The module's refusal quotes the passphrase it was sent.
  ModuleBench bench([](const SeenRequest&) { return status(500, "rejected passphrase secret-pass-1"); });
  ASSERT_TRUE(bench.app.call("start_demo"));
  auto ids = demo_ids(bench.app);
  ASSERT_GE(ids.size(), 2u);
  const std::vector<std::string> order{ids[1], bench.id, ids[0]};
  auto answer = bench.app.call("wifi_apply", Json{{"ids", order}, {"plan", add_plan("secret-pass-1")}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*answer)[i]["id"], order[i]);
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ((*answer)[i]["error"], nullptr) << (*answer)[i].dump();
    EXPECT_EQ((*answer)[i]["restart"], "skipped");
    ASSERT_TRUE((*answer)[i]["saved"].is_array());
    EXPECT_NE(std::ranges::find((*answer)[i]["saved"], Json("Venue")), (*answer)[i]["saved"].end());
  }
  const Json& failed = (*answer)[1];
  ASSERT_TRUE(failed["error"].is_string());
  EXPECT_EQ(failed["restart"], "notNeeded");
  EXPECT_EQ(failed["saved"], nullptr);
  EXPECT_EQ(failed["apChecked"], false);
  EXPECT_EQ(answer->dump().find("secret-pass-1"), std::string::npos) << answer->dump();
  EXPECT_NE(failed["error"].get<std::string>().find(xpico::kLeftOut), std::string::npos) << failed["error"];
}

TEST(WifiApplyCommand, NoFormOfAPassphraseTheModuleQuotesBackReachesTheOutcomeOrTheLog) {
  for (auto form : kEchoForms) {
    // One module a form: it quotes whatever the latest import carried.
    ModuleBench bench(echoing_module(form.echo));
    for (const auto& c : secret_cases()) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, form.name));
      Json networks = Json::array();
      for (const auto& p : c.passphrases)
        networks.push_back({{"ssid", fmt::format("Net{}", networks.size())}, {"passphrase", p}});
      log::Capture capture;
      Json plan{{"networks", networks}, {"restart", false}};
      auto answer = bench.app.call("wifi_apply", Json{{"ids", {bench.id}}, {"plan", plan}});
      if (!c.sent) {
        // Refused before any module is asked.
        ASSERT_FALSE(answer);
        EXPECT_EQ(leaked(answer.error(), c.passphrases), std::nullopt) << answer.error();
        continue;
      }
      ASSERT_TRUE(answer) << answer.error();
      ASSERT_EQ(answer->size(), 1u);
      auto error = (*answer)[0]["error"].get<std::string>();
      EXPECT_EQ(leaked(error, c.passphrases), std::nullopt) << error;
      for (const auto& line : capture.lines()) EXPECT_EQ(leaked(line, c.passphrases), std::nullopt) << line;
      // The module's answers were quoted: after the import, reading the networks back failed.
      EXPECT_TRUE(error.starts_with("reading the saved networks back: ")) << error;
      EXPECT_TRUE(capture.contains("import response: ")) << error;
      // The module's words went whole.
      EXPECT_NE(error.find(xpico::kLeftOut), std::string::npos) << error;
    }
  }
}

TEST(WifiApplyCommand, AnIdListedTwiceAppliesToItsModuleOneAfterTheOther) {
  // The module hands out its settings and refuses the change: two requests an apply.
  ModuleBench bench([](const SeenRequest& r) {
    return r.target == "/export/config" ? ok(R"(<?xml version="1.0"?><configrecord></configrecord>)")
                                        : status(500, "no");
  });
  auto answer = bench.app.call("wifi_apply", Json{{"ids", {bench.id, bench.id}}, {"plan", add_plan("secret-pass-1")}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[0], (*answer)[1]);
  // Taking turns: the second apply's requests all come after the first's.
  auto paths = command_paths(bench.module);
  ASSERT_GE(paths.size(), 4u) << Json(paths).dump();
  ASSERT_EQ(paths.size() % 2, 0u);
  const auto half = static_cast<std::ptrdiff_t>(paths.size() / 2);
  EXPECT_TRUE(std::equal(paths.begin(), paths.begin() + half, paths.begin() + half)) << Json(paths).dump();
}

// The app makes a module client for every action (each poll, rename, apply): what the
// module offered for its login at the first holds for every later one, so a 401 that
// offers less there is refused, and neither Basic nor the passphrase goes out after it.
// A module that offers Basic from its first 401 gets Basic every time.
TEST(WifiApplyCommand, EveryActionKeepsWhatTheModuleOfferedForItsLogin) {
  const std::string& basic = kBasicOffer;
  struct Case {
    std::string name;
    std::string first;  // the module's first 401
    std::string later;  // the 401 met after the first action, the import's included
    std::string error;  // the apply's; empty: applied
  };
  const Case cases[] = {
      {"Digest, then Basic only", md5_offer(), basic, kBasicAfterDigest},
      {"SHA-256, then MD5 only", sha256_offer(), md5_offer("n2"), kMd5AfterSha256},
      {"Basic from the start", basic, basic, ""},
  };
  const std::string passphrase = "home-secret-1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    bool first_done = false, import_refused = false, imported = false;
    // Takes any login the client sends, as whoever answers in the module's place would.
    ModuleBench bench([&](const SeenRequest& r) {
      std::lock_guard l(mutex);
      const bool import = r.target == "/import/config";
      if (import && first_done && !std::exchange(import_refused, true)) return login_refusal(c.later);
      if (!r.has_header("Authorization")) return login_refusal(first_done ? c.later : c.first);
      if (import) imported = true;
      if (r.target == "/export/config" && imported)
        return ok(R"(<configrecord><configgroup name="WLAN Profile" instance="Venue"/></configrecord>)");
      return ok(r.target == "/export/config" ? "<configrecord/>" : "<statusrecord/>");
    });
    auto status = bench.app.call("wifi_status", with_id(bench.id));
    ASSERT_TRUE(status) << status.error();
    {
      std::lock_guard l(mutex);
      first_done = true;
    }
    const auto at = bench.module.requests().size();
    auto answer = bench.app.call("wifi_apply", Json{{"ids", {bench.id}}, {"plan", add_plan(passphrase)}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)[0]["error"], c.error.empty() ? Json(nullptr) : Json("saving the network: HTTP: " + c.error))
        << answer->dump();
    auto again = bench.app.call("wifi_status", with_id(bench.id));
    ASSERT_TRUE(again) << again.error();

    auto seen = bench.module.requests();
    std::vector<std::string> with_passphrase;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      auto auth = seen[i].header("Authorization");
      if (c.first != basic) {
        EXPECT_FALSE(auth.starts_with("Basic")) << seen[i].target;
      }
      // Every action after the first goes with the login at once.
      if (i >= at) {
        EXPECT_FALSE(auth.empty()) << seen[i].target;
      }
      if (seen[i].body.find(passphrase) != std::string::npos) with_passphrase.push_back(seen[i].target);
    }
    EXPECT_EQ(with_passphrase, std::vector<std::string>(c.error.empty() ? 2 : 1, "/import/config"));
  }
}

TEST(WifiApplyCommand, ChecksRunInOrderBeforeAnyModuleIsAsked) {
  ModuleBench bench([](const SeenRequest&) { return ok(); });
  auto& app = bench.app;
  auto other = app.manager().add({asio::ip::make_address("127.0.0.2"), 9}, false, std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    Json ids;
    Json plan;
    std::string error;
  };
  const std::vector<Case> cases{
      {"bad plan before no units", Json::array(), Json{{"apOpen", true}, {"apPassphrase", "long-enough-1"}},
       "choose either a new access point password or no password"},
      {"no units", Json::array(), add_plan("secret-pass-1"), "choose at least one unit"},
      {"unknown unit", Json{bench.id, "10.0.0.9:10001"}, add_plan("secret-pass-1"), "unknown unit 10.0.0.9:10001"},
      {"access point name for two", Json{bench.id, other}, Json{{"apSsid", "Stage"}},
       "an access point name is for one unit at a time"},
  };
  for (const auto& c : cases) {
    auto answer = app.call("wifi_apply", Json{{"ids", c.ids}, {"plan", c.plan}});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  EXPECT_TRUE(command_requests(bench.module).empty());
  auto bad = app.call("wifi_apply", Json{{"ids", {bench.id}}, {"plan", {{"warp", 1}}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `plan` for command `wifi_apply`: ")) << bad.error();
}

}  // namespace
}  // namespace omvela::testing
