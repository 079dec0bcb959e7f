// The page commands exactly as the page calls them: through omvela-bridge, one JSON
// line in and one out, against the demo system on 127.0.0.1.
#include "gui/tests/bridge_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace omvela::testing {
namespace {

using Json = BridgeProcess::Json;

// Calls answered in turn, with every event read on the way kept.
class Bridge {
 public:
  // Ids count up from 1 and pair an answer with its call. Events read before the answer are moved
  // into `events`, so a later wait_event still finds them; other lines seen on the way are
  // dropped.
  Json call(const std::string& cmd, Json args = Json::object()) {
    const int id = ++next_id_;
    process_.call(id, cmd, std::move(args));
    std::vector<Json> seen;
    auto answer = process_.answer(id, &seen);
    for (auto& line : seen) {
      if (line.is_object() && line.contains("event")) events.push_back(std::move(line));
    }
    // With no answer the caller still gets an object to index, holding only an "error" member.
    return answer ? *answer : Json{{"error", "no answer in time"}};
  }
  // Looks through the kept events first, from the oldest, since the wanted one may have been read
  // during an earlier call. Nothing is removed, so an event from before the wait satisfies it too.
  template <class Pred>
  std::optional<Json> wait_event(Pred pred) {
    for (const auto& e : events) {
      if (pred(e)) return e;
    }
    return process_.until([&](const Json& line) {
      if (!line.is_object() || !line.contains("event")) return false;
      // Stored before it is tested, so events that do not match, and the match itself, stay for
      // later waits.
      events.push_back(line);
      return static_cast<bool>(pred(line));
    });
  }

  std::vector<Json> events;

 private:
  BridgeProcess process_;
  int next_id_ = 0;
};

// The demo's units, once each has shown up online.
std::vector<Json> demo_views(Bridge& bridge) {
  std::vector<Json> views;
  const Json listed = bridge.call("list_units");
  for (const auto& v : listed["ok"]) {
    // The view comes from the event, not from the listing, and needs a kind because first_id
    // chooses by it. A unit with no such event is left out.
    auto shown = bridge.wait_event([&](const Json& e) {
      return e["event"] == "unit" && e["payload"]["id"] == v["id"] && e["payload"]["online"] == true &&
             !e["payload"]["kind"].is_null();
    });
    if (shown) views.push_back((*shown)["payload"]);
  }
  return views;
}

// With `tx` false, any kind other than "TX" matches. No match gives an empty string, which the
// test asserts against before it uses the ids.
std::string first_id(const std::vector<Json>& views, bool tx) {
  for (const auto& v : views) {
    if ((v["kind"] == "TX") == tx) return v["id"];
  }
  return {};
}

TEST(PageCommandsThroughTheBridge, EveryCommandOnTheDemoSystem) {
  Bridge bridge;
  ASSERT_EQ(bridge.call("start_demo"), (Json{{"id", 1}, {"ok", nullptr}}));
  auto views = demo_views(bridge);
  const std::string tx = first_id(views, true);
  const std::string rx = first_id(views, false);
  ASSERT_FALSE(tx.empty()) << Json(views).dump();
  ASSERT_FALSE(rx.empty());

  EXPECT_EQ(bridge.call("apply", {{"id", tx}, {"action", {{"type", "delay"}, {"value", 200000}}}})["ok"], nullptr);
  EXPECT_EQ(bridge.call("apply", {{"id", tx}, {"action", {{"type", "zone"}, {"value", 7}}}})["ok"], nullptr);
  EXPECT_EQ(bridge.call("apply", {{"id", tx}, {"action", {{"type", "quenzo"}, {"value", false}}}})["ok"], nullptr);
  EXPECT_EQ(bridge.call("apply", {{"id", "10.0.0.9:10001"}, {"action", {{"type", "identify"}}}})["error"],
            "unknown unit 10.0.0.9:10001");

  // "]]>" is the mark that closes a CDATA section in XML; the name has to come back unchanged in a
  // unit event.
  const std::string name = "Desk ]]> two";
  EXPECT_EQ(bridge.call("rename_unit", {{"id", tx}, {"name", name}})["ok"], nullptr);
  EXPECT_TRUE(bridge.wait_event([&](const Json& e) {
    return e["event"] == "unit" && e["payload"]["id"] == tx && e["payload"]["name"] == name;
  }));
  EXPECT_TRUE(bridge.call("rename_unit", {{"id", tx}, {"name", std::string("bell\x07")}})["error"]
                  .get<std::string>()
                  .starts_with("a unit name cannot contain U+0007"));

  auto scan = bridge.call("wifi_scan", {{"id", tx}});
  ASSERT_TRUE(scan["ok"].is_array()) << scan.dump();
  ASSERT_FALSE(scan["ok"].empty());
  for (const auto& entry : scan["ok"]) {
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    // Compared as a vector, so the order of the keys counts as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"ssid", "channel", "rssi", "secured"}));
  }

  // A real unit whose module nobody answers for, between two demo units.
  auto lost = bridge.call("add_unit", {{"address", "127.0.0.1:9"}})["ok"];
  Json plan{{"add", {{"ssid", "Venue"}, {"passphrase", "venue-pass-22"}}}, {"restart", false}};
  // The unit that fails stands in the middle: the results must keep the order of `ids`, and the
  // failure must neither fail the whole call nor cost the third unit its result.
  auto applied = bridge.call("wifi_apply", {{"ids", {rx, lost, tx}}, {"plan", plan}});
  ASSERT_TRUE(applied["ok"].is_array()) << applied.dump();
  ASSERT_EQ(applied["ok"].size(), 3u);
  EXPECT_EQ(applied["ok"][0]["id"], rx);
  EXPECT_EQ(applied["ok"][1]["id"], lost);
  EXPECT_EQ(applied["ok"][2]["id"], tx);
  EXPECT_EQ(applied["ok"][0]["error"], nullptr);
  EXPECT_TRUE(applied["ok"][1]["error"].is_string());
  EXPECT_EQ(applied["ok"][1]["restart"], "notNeeded");
  std::vector<std::string> keys;
  for (auto it = applied["ok"][0].begin(); it != applied["ok"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "error", "saved", "leaving", "apChecked", "disconnected", "restart",
                                            "restartError"}));

  EXPECT_EQ(bridge.call("wifi_restart", {{"id", tx}})["ok"], nullptr);
  auto linked = bridge.call("link_units", {{"tx", tx}, {"receivers", Json::array()}});
  EXPECT_EQ(linked["ok"], Json::array()) << linked.dump();
  EXPECT_EQ(bridge.call("find_units", {{"seconds", "4"}})["error"],
            "invalid args `seconds` for command `find_units`: invalid type: string \"4\", expected f64");
  // The passphrase went out in the wifi_apply plan. Searching the dumped text finds it at any
  // depth of an event, under any key.
  for (const auto& e : bridge.events) EXPECT_EQ(e.dump().find("venue-pass-22"), std::string::npos);
}

}  // namespace
}  // namespace omvela::testing
