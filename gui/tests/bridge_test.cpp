// The page's commands through omvela-bridge, run as a process the way other tools
// drive it: one JSON call a line in, answers and events a line out.
#include "gui/tests/bridge_process.hpp"
#include "gui/tests/process_sockets.hpp"
#include "build_settings.hpp"
#include "cli/tests/units_sim_fixture.hpp"
#include "client/tests/own_network.hpp"
#include "client/tests/secret_echo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace omvela::testing {
namespace {

using Json = BridgeProcess::Json;
using namespace std::chrono_literals;

bool is_event(const Json& line, const char* name) { return line.is_object() && line.value("event", "") == name; }

// The ids of "unit" events in the order they first appear.
std::vector<std::string> first_seen(const std::vector<Json>& lines) {
  std::vector<std::string> ids;
  for (auto& l : lines) {
    if (!is_event(l, "unit")) continue;
    auto id = l["payload"]["id"].get<std::string>();
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> removed_ids(const std::vector<Json>& lines) {
  std::vector<std::string> ids;
  for (auto& l : lines) {
    if (is_event(l, "unit-removed")) ids.push_back(l["payload"].get<std::string>());
  }
  return ids;
}

// The ids of the demo's seven units once each has shown up online, counting the lines
// already read into `seen` (a unit can come online before the answer that started it);
// fewer if they never all did.
std::set<std::string> demo_online(BridgeProcess& bridge, std::vector<Json>& seen) {
  std::set<std::string> online;
  const auto note = [&](const Json& l) {
    if (is_event(l, "unit") && l["payload"]["online"] == true) online.insert(l["payload"]["id"].get<std::string>());
    return online.size() == 7;
  };
  if (!std::ranges::any_of(seen, note)) bridge.until(note, &seen);
  return online;
}

TEST(Bridge, AnswersEveryCallOrRefusesItWithThePagesText) {
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.running());
  std::string deep_objects, deep_arrays(100'000, '[');
  for (int i = 0; i < 100'000; ++i) deep_objects += R"({"a":)";
  deep_objects.append("1").append(100'000, '}');
  deep_arrays.append(100'000, ']');
  struct Case {
    std::string line;
    Json id;
    std::optional<Json> ok;
    std::string error;  // the whole text, or its start when it ends with "..."
  };
  const std::vector<Case> cases{
      {R"({"id":1,"cmd":"list_units"})", 1, Json::array(), ""},
      {R"({"id":2,"cmd":"List_units"})", 2, {}, "Command List_units not found"},
      {R"({"id":3,"cmd":"no_such_command","args":{}})", 3, {}, "Command no_such_command not found"},
      {R"({"id":4,"cmd":"add_unit"})", 4, {},
       "invalid args `address` for command `add_unit`: command add_unit missing required key address"},
      {R"({"id":5,"cmd":"add_unit","args":{"address":5}})", 5, {},
       "invalid args `address` for command `add_unit`: invalid type: integer `5`, expected a string"},
      {R"({"id":6,"cmd":"add_unit","args":{"address":" unit-7 "}})", 6, {}, "\" unit-7 \" is not an IP address"},
      {R"({"id":7,"cmd":"remove_unit","args":{"id":"127.0.0.1:1"}})", 7, Json(nullptr), ""},
      {R"({"id":70,"cmd":"add_unit","args":{"address":"127.0.0.1:0"}})", 70, {},
       "\"127.0.0.1:0\": port 0 is no unit's port (ports are 1 to 65535)"},
      {R"({"id":71,"cmd":"add_unit","args":{"address":" 127.0.0.1:99999"}})", 71, {},
       "\" 127.0.0.1:99999\": port 99999 is out of range (ports are 1 to 65535)"},
      {R"({"id":72,"cmd":"add_unit","args":{"address":"[::1]:123456"}})", 72, {},
       "\"[::1]:123456\": port 123456 is out of range (ports are 1 to 65535)"},
      {R"({"id":"text id","cmd":"list_units","args":{"ignored":true}})", "text id", Json::array(), ""},
      {R"({"id":8,"cmd":"apply","args":{"id":"127.0.0.1:1","action":{"value":3}}})", 8, {},
       "invalid args `action` for command `apply`: missing field `type`"},
      {R"({"id":9,"cmd":"link_units","args":{"tx":"a","receivers":"b"}})", 9, {},
       "invalid args `receivers` for command `link_units`: invalid type: string \"b\", expected a sequence"},
      {R"({"id":10,"cmd":"find_units","args":{"seconds":"4"}})", 10, {},
       "invalid args `seconds` for command `find_units`: invalid type: string \"4\", expected f64"},
      {R"({"id":11,"cmd":"wifi_status","args":{"id":"127.0.0.1:1"}})", 11, {}, "unknown unit 127.0.0.1:1"},
      // A build-folder copy is not installed: it shows its version and never updates.
      {R"({"id":12,"cmd":"update_status"})", 12,
       Json{{"version", omvela::build::kVersion}, {"managed", false}, {"phase", "idle"}, {"percent", 0},
            {"target", nullptr}, {"ready", nullptr}, {"appliesOnExit", true}, {"error", nullptr}},
       ""},
      {"not json", nullptr, {}, "not JSON..."},
      {"[1,2]", nullptr, {}, "a call is a JSON object"},
      {R"({"cmd":"list_units"})", nullptr, {}, "a call needs an \"id\" that is a number or a text"},
      {R"({"id":13})", nullptr, {}, "a call needs a \"cmd\" text"},
      {R"({"id":14,"cmd":"list_units","args":[]})", nullptr, {}, "\"args\" must be a JSON object"},
      // Nested past any call a tool writes: refused before anything copies it, and the
      // bridge answers on.
      {fmt::format(R"({{"id":15,"cmd":"add_unit","args":{{"address":{}}}}})", deep_arrays), nullptr, {},
       "JSON nested deeper than 64 levels"},
      {fmt::format(R"({{"id":16,"cmd":"add_unit","args":{}}})", deep_objects), nullptr, {},
       "JSON nested deeper than 64 levels"},
      {R"({"id":17,"cmd":"list_units"})", 17, Json::array(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 100));
    bridge.send(c.line);
    auto answer = bridge.answer(c.id);
    ASSERT_TRUE(answer.has_value());
    if (c.ok) {
      EXPECT_EQ((*answer)["ok"], *c.ok);
      EXPECT_FALSE(answer->contains("error"));
    } else {
      ASSERT_TRUE((*answer)["error"].is_string()) << answer->dump();
      auto text = (*answer)["error"].get<std::string>();
      if (c.error.ends_with("...")) {
        EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
      } else {
        EXPECT_EQ(text, c.error);
      }
    }
  }
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
}

// A tool matches answers to its calls by the id it wrote: the answer carries that id
// as written, whatever a JSON reader would make of it; and a number a refusal quotes
// is quoted as short as it was written.
TEST(Bridge, AnswersCarryTheIdAsWritten) {
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.running());
  struct Case {
    std::string line;
    std::string starts;
  };
  const Case cases[] = {
      {R"({"id":123456789012345678901234567890,"cmd":"list_units"})", R"({"id":123456789012345678901234567890,"ok":[])"},
      {R"({"id":1.50,"cmd":"list_units"})", R"({"id":1.50,"ok":[])"},
      {R"({"id":-0,"cmd":"list_units"})", R"({"id":-0,"ok":[])"},
      {R"({"id":1E2,"cmd":"list_units"})", R"({"id":1E2,"ok":[])"},
      {R"({"id":"t\u0065xt","cmd":"list_units"})", R"({"id":"t\u0065xt","ok":[])"},
      // The key written with an escape, and twice: the reader keeps the last.
      {R"( { "args" : {"id": [1, {"id": 2}]}, "cmd" : "list_units" , "\u0069d" : 7e2 , "id" : 8.0 } )", R"({"id":8.0,"ok":[])"},
      {R"({"id":9,"cmd":"apply","args":{"id":"127.0.0.1:1","action":{"type":"delay","value":1e308}}})",
       R"({"id":9,"error":"invalid args `action` for command `apply`: invalid type: floating point `1e308`, expected u32"})"},
  };
  for (const auto& c : cases) {
    bridge.send(c.line);
    ASSERT_TRUE(bridge.next().has_value()) << c.line;
    EXPECT_TRUE(bridge.lines().back().starts_with(c.starts)) << c.line << "\n" << bridge.lines().back();
  }
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
}

TEST(Bridge, UnitsAreAnnouncedBeforeTheAnswerAndRemovedForGood) {
  BridgeProcess bridge;
  bridge.call(1, "add_unit", Json{{"address", " 127.0.0.9 "}});
  std::vector<Json> seen;
  auto added = bridge.answer(1, &seen);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ((*added)["ok"], "127.0.0.9:10001");
  ASSERT_FALSE(first_seen(seen).empty());  // the new unit's "unit" event came first
  auto& view = seen.front()["payload"];
  EXPECT_EQ(view["address"], "127.0.0.9");
  EXPECT_EQ(view["demo"], false);

  bridge.call(2, "add_unit", Json{{"address", "127.0.0.9:10001"}});
  bridge.call(3, "add_unit", Json{{"address", "127.0.0.10:10001"}});
  EXPECT_EQ((*bridge.answer(2))["ok"], "127.0.0.9:10001");
  EXPECT_EQ((*bridge.answer(3))["ok"], "127.0.0.10:10001");
  bridge.call(4, "list_units");
  auto listed = bridge.answer(4);
  ASSERT_TRUE(listed && (*listed)["ok"].size() == 2);
  EXPECT_EQ((*listed)["ok"][0]["id"], "127.0.0.10:10001");
  EXPECT_EQ((*listed)["ok"][1]["id"], "127.0.0.9:10001");

  seen.clear();
  bridge.call(5, "remove_unit", Json{{"id", "127.0.0.9:10001"}});
  ASSERT_EQ((*bridge.answer(5, &seen))["ok"], nullptr);
  EXPECT_EQ(removed_ids(seen), std::vector<std::string>{"127.0.0.9:10001"});
  bridge.close_input();
  std::vector<Json> rest;
  bridge.until([](const Json&) { return false; }, &rest, 30s);  // to the end of the output
  for (auto& l : rest) {
    if (is_event(l, "unit")) {
      EXPECT_NE(l["payload"]["id"], "127.0.0.9:10001");
    }
  }
  EXPECT_EQ(bridge.wait(), 0);
}

TEST(Bridge, DemoStartsOnceInIdOrderAndStopsInIdOrder) {
  BridgeProcess bridge;
  std::vector<Json> seen;
  bridge.call(1, "start_demo");
  ASSERT_EQ((*bridge.answer(1, &seen))["ok"], nullptr);
  auto ids = first_seen(seen);
  ASSERT_EQ(ids.size(), 7u);
  EXPECT_TRUE(std::ranges::is_sorted(ids));
  for (auto& l : seen) {
    if (is_event(l, "unit")) {
      EXPECT_EQ(l["payload"]["demo"], true);
    }
  }

  bridge.call(2, "start_demo");
  ASSERT_EQ((*bridge.answer(2))["ok"], nullptr);
  bridge.call(3, "list_units");
  auto listed = bridge.answer(3);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> listed_ids;
  for (auto& v : (*listed)["ok"]) listed_ids.push_back(v["id"].get<std::string>());
  EXPECT_EQ(listed_ids, ids);

  // A demo unit's module answers through the Wi-Fi commands.
  bridge.call(4, "wifi_status", Json{{"id", ids[0]}});
  auto wifi = bridge.answer(4);
  ASSERT_TRUE(wifi.has_value());
  EXPECT_EQ((*wifi)["ok"]["viaOwnAp"], false) << wifi->dump();
  EXPECT_EQ((*wifi)["ok"]["maxSaved"], 4);

  seen.clear();
  bridge.call(5, "stop_demo");
  ASSERT_EQ((*bridge.answer(5, &seen))["ok"], nullptr);
  EXPECT_EQ(removed_ids(seen), ids);
  bridge.call(6, "list_units");
  EXPECT_EQ((*bridge.answer(6))["ok"], Json::array());
  bridge.call(7, "stop_demo");
  seen.clear();
  ASSERT_EQ((*bridge.answer(7, &seen))["ok"], nullptr);
  EXPECT_TRUE(removed_ids(seen).empty());

  // A new start brings its seven units again, each announced afresh and answering from
  // a simulator of its own. Their ports are the system's to choose, so one freed by the
  // stop may come back as the same id.
  seen.clear();
  bridge.call(8, "start_demo");
  ASSERT_EQ((*bridge.answer(8, &seen))["ok"], nullptr);
  const auto again = first_seen(seen);
  ASSERT_EQ(again.size(), 7u);
  EXPECT_TRUE(std::ranges::is_sorted(again));
  EXPECT_EQ(demo_online(bridge, seen), std::set<std::string>(again.begin(), again.end()));
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
}

TEST(Bridge, DemoAtLaunchBringsItsUnitsWithoutACall) {
  BridgeProcess bridge({"--demo"});
  std::vector<Json> seen;
  EXPECT_EQ(demo_online(bridge, seen).size(), 7u);
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
}

// No process the app starts (the window's web processes, the update helper) inherits a
// unit's connection or a demo unit's port: once closed here, they are closed.
TEST(Bridge, EverySocketIsClosedOnExecAndAStoppedDemoUnitRefusesAtOnce) {
  BridgeProcess bridge;
  std::vector<Json> seen;
  bridge.call(1, "start_demo");
  ASSERT_EQ((*bridge.answer(1, &seen))["ok"], nullptr);
  const auto ids = first_seen(seen);
  ASSERT_EQ(ids.size(), 7u);
  ASSERT_EQ(demo_online(bridge, seen).size(), 7u);
  bridge.call(2, "wifi_status", Json{{"id", ids[0]}});
  ASSERT_TRUE(bridge.answer(2).has_value());

  // Per unit: its listener, its module's listener, the session and the accepted end.
  const auto sockets = sockets_of(bridge.pid());
  EXPECT_GE(sockets.size(), 28u);
  for (const auto& socket : sockets) EXPECT_TRUE(socket.closed_on_exec) << socket.name;

  bridge.call(3, "stop_demo");
  ASSERT_EQ((*bridge.answer(3))["ok"], nullptr);
  // The listener closes as the demo's tasks wind down, moments after the answer.
  EXPECT_TRUE(refuses_soon(ids[0]));
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
}

TEST(Bridge, EndOfInputWaitsForTheAnswersStillOwed) {
  BridgeProcess bridge;
  bridge.call(1, "start_demo");
  bridge.call(2, "wifi_scan", Json{{"id", "127.0.0.1:1"}});
  bridge.close_input();
  std::vector<Json> seen;
  bridge.until([](const Json&) { return false; }, &seen, 30s);
  EXPECT_EQ(bridge.wait(), 0);
  std::set<int> answered;
  for (auto& l : seen) {
    if (l.is_object() && l.contains("id")) answered.insert(l["id"].get<int>());
  }
  EXPECT_EQ(answered, (std::set<int>{1, 2}));
  // Every line is one JSON object: answers and events only.
  for (auto& line : bridge.lines()) EXPECT_TRUE(Json::parse(line, nullptr, false).is_object()) << line;
}

// Past its open-file limit (set for the bridge with prlimit) the units that cannot be
// connected show why, once, and the log says what ran out without repeating itself for
// each unit's retries. At 16 not every worker thread gets the descriptors its loop
// needs: the others take its units.
TEST(Bridge, UnitsPastTheOpenFileLimitShowTheReasonAndOneWarningIsLogged) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own to check memory (it takes a
  // pipe to test an address); without them it reports faults that are not there.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  for (const int limit : {40, 16}) {
    const auto log = std::filesystem::temp_directory_path() / fmt::format("omvela-bridge-{}.log", ::getpid());
    std::optional<LocalUnits> units;
    {
      BridgeProcess bridge({}, {"/usr/bin/prlimit", fmt::format("--nofile={0}:{0}", limit)}, log.string());
      // Started after the bridge, so that it inherits none of their sockets.
      units.emplace(std::vector<DeviceType>(60, DeviceType::Rx));
      for (int i = 0; i < 60; ++i) bridge.call(i, "add_unit", Json{{"address", units->addr(static_cast<std::size_t>(i))}});
      // Every unit settles either online or with an error, and the descriptors there are
      // keep some units online (a unit whose first try found none gets another 3 s later).
      std::map<std::string, Json> latest;
      auto settled = [&](const Json& l) {
        if (is_event(l, "unit")) latest[l["payload"]["id"].get<std::string>()] = l["payload"];
        const auto online = [](const auto& u) { return u.second["online"] == true; };
        return latest.size() == 60 && std::ranges::any_of(latest, online) &&
               std::ranges::all_of(latest, [&](const auto& u) { return online(u) || u.second["error"].is_string(); });
      };
      ASSERT_TRUE(bridge.until(settled, nullptr, 60s).has_value()) << limit;
      int short_of_descriptors = 0;
      for (const auto& [id, view] : latest) {
        if (view["online"] == true) continue;
        EXPECT_EQ(view["error"], "I/O error: Too many open files") << id;
        ++short_of_descriptors;
      }
      EXPECT_GT(short_of_descriptors, 0) << limit;
      bridge.close_input();
      EXPECT_EQ(bridge.wait(), 0);
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    const std::regex warning(fmt::format(
        R"( WARN omvela::manager: cannot reach 127\.0\.0\.1:\d+: no file descriptor left \(open-file limit {}\)\n)", limit));
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), warning), std::sregex_iterator()), 1) << text;
  }
}

// A real unit's module that quotes back the passphrase it was sent, spelt each way in
// turn, and then every spelling at once in all it reports: no answer, event or log line
// of the bridge shows one, neither the change's outcome nor the status, scan and restart
// that the page asks for after it, with clients of their own.
TEST(Bridge, EverySpellingOfAPassphraseAModuleQuotesIsHiddenInAnswersViewsAndTheLog) {
  if (auto why = without_own_network()) GTEST_SKIP() << *why;
  auto chosen = std::make_shared<std::atomic<const Spelling*>>(nullptr);
  FakeModule module(quoting_module(chosen, false), "127.0.0.1", 80);
  const auto log = std::filesystem::temp_directory_path() / fmt::format("bridge-secrets-{}.log", ::getpid());
  ::setenv("OMVELA_LOG", "debug", 1);
  BridgeProcess bridge({}, {}, log.string());
  ::unsetenv("OMVELA_LOG");
  bridge.call(1, "add_unit", Json{{"address", "127.0.0.1:10001"}});
  auto added = bridge.answer(1);
  ASSERT_TRUE(added && (*added)["ok"].is_string()) << (added ? added->dump() : "no answer");
  const std::string id = (*added)["ok"];
  int next = 1;
  auto call = [&](const std::string& cmd, Json args) {
    bridge.call(++next, cmd, std::move(args));
    auto answer = bridge.answer(next);
    return answer ? *answer : Json{{"error", "no answer in time"}};
  };
  for (const auto& row : spellings()) {
    SCOPED_TRACE(row.name);
    chosen->store(&row);
    Json plan{{"networks", {{{"ssid", "Venue"}, {"passphrase", row.passphrase}}}}, {"restart", false}};
    auto applied = call("wifi_apply", Json{{"ids", {id}}, {"plan", plan}});
    ASSERT_TRUE(applied["ok"].is_array()) << applied.dump();
    // The module lists a network named with the words besides the one asked.
    const auto error = applied["ok"][0]["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("the module still lists other networks: \"Venue\", ")) << error;
    EXPECT_NE(error.find(xpico::kHidden), std::string::npos) << error;
  }
  chosen->store(nullptr);
  auto status = call("wifi_status", Json{{"id", id}});
  ASSERT_TRUE(status["ok"].is_object()) << status.dump();
  EXPECT_EQ(status["ok"]["saved"].size(), spellings().size() + 1) << status.dump();
  EXPECT_EQ(status["ok"]["saved"][0], "Venue");
  auto scan = call("wifi_scan", Json{{"id", id}});
  ASSERT_TRUE(scan["ok"].is_array()) << scan.dump();
  for (const auto& entry : scan["ok"]) EXPECT_NE(entry["ssid"].get<std::string>().find(xpico::kHidden), std::string::npos);
  auto restart = call("wifi_restart", Json{{"id", id}});
  EXPECT_NE(restart.value("error", "").find(xpico::kLeftOut), std::string::npos) << restart.dump();
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);

  std::ifstream file(log);
  const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(log);
  EXPECT_NE(logged.find(fmt::format("import response: {}", xpico::kLeftOut)), std::string::npos) << logged;
  // Every text the bridge wrote, as the page reads it.
  std::string written;
  const std::function<void(const Json&)> texts = [&](const Json& j) {
    if (j.is_string()) written += j.get<std::string>() + "\n";
    if (j.is_structured())
      for (const auto& child : j) texts(child);
  };
  for (const auto& line : bridge.lines()) texts(Json::parse(line, nullptr, false));
  for (const auto& row : spellings()) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(tells(written, row)) << written;
    EXPECT_FALSE(tells(logged, row)) << logged;
  }
}

}  // namespace
}  // namespace omvela::testing
