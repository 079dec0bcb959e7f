// The app's writes to a unit's Wi-Fi module (wifi_apply, rename_unit, wifi_restart) and
// its Quenzo switch, held to what the module or the unit shows afterwards: the same
// cases as the console's, through the page's commands. A module at 192.168.0.1 is
// reached as through the unit's own access point; each test runs in a network of its
// own that has that address on its loopback interface.
#include "gui/tests/page_commands_fixture.hpp"
#include "client/tests/module_write_cases.hpp"
#include "client/tests/own_network.hpp"

namespace omvela::testing {
namespace {

// An app whose real units' modules answer at the stand-in's port, and one such unit at
// `address`, offline: nothing listens on its control port.
struct Bench {
  explicit Bench(RecordModule& module, const char* address = "127.0.0.1")
      : fake([&module](const SeenRequest& r) { return module.answer(r); }, address),
        app(quick_manager(fake.port())),
        held(io, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0)) {
    id = app.manager().add(held.local_endpoint(), false, std::nullopt, std::nullopt);
  }
  // The one outcome of a `wifi_apply` of `plan` (JSON), or the command's error.
  std::expected<Json, std::string> apply(const std::string& plan) {
    auto answer = app.call("wifi_apply", Json{{"ids", {id}}, {"plan", Json::parse(plan)}});
    if (!answer) return std::unexpected(answer.error());
    return (*answer)[0];
  }
  FakeModule fake;
  TestApp app;
  asio::io_context io;
  asio::ip::tcp::socket held;
  std::string id;
};

TEST(ModuleWritesInTheApp, EveryValueWrittenIsReadBack) {
  for (const auto& c : write_cases()) {
    if (c.plan.empty()) continue;  // the console's alone
    SCOPED_TRACE(c.name);
    RecordModule module(c.behaviour, c.saved);
    for (const auto& [key, text] : c.ap) module.set_ap(key, text);
    Bench bench(module);
    if (c.plan == "rename") {
      auto answer = bench.app.call("rename_unit", Json{{"id", bench.id}, {"name", "New name"}});
      if (c.error.empty()) {
        EXPECT_TRUE(answer) << answer.error();
      } else {
        ASSERT_FALSE(answer);
        // A refused write is told before anything is read back.
        EXPECT_EQ(answer.error(), "renaming failed: " + c.error);
      }
      continue;
    }
    auto outcome = bench.apply(c.plan);
    ASSERT_TRUE(outcome) << outcome.error();
    if (c.error.empty()) {
      EXPECT_EQ((*outcome)["error"], nullptr) << (*outcome)["error"];
      EXPECT_EQ((*outcome)["apChecked"], c.ap_checked);
    } else {
      EXPECT_EQ((*outcome)["error"], c.error);
      EXPECT_EQ((*outcome)["apChecked"], false);
    }
    EXPECT_EQ((*outcome)["disconnected"], false);
  }
}

// Through the unit's own access point: a refusal is the outcome's error; a link lost once
// the new password went out is `disconnected`, with no error and nothing called checked;
// a change the link survives is read back.
TEST(ModuleWritesInTheApp, ThroughTheUnitsOwnAccessPointOnlyALostLinkIsTheExpectedCut) {
  if (auto why = without_own_network()) GTEST_SKIP() << *why;
  const std::string set = R"({"apPassphrase":"new-ap-pass"})";
  const std::string with_networks =
      R"({"networks":[{"ssid":"Office","passphrase":"desk-pass-42"}],"apPassphrase":"new-ap-pass","restart":true})";
  struct Case {
    const char* name;
    Behaves takes;
    std::string plan;
    std::string error;  // empty: none
    bool disconnected;
    bool ap_checked;
    std::string restart;
  };
  const Case cases[] = {
      {"password, refused", Behaves::Refuses, set,
       "changing the access point: HTTP: POST /import/config: 500 Internal Server Error: Import failed: the record was "
       "refused",
       false, false, "notNeeded"},
      {"password, the link lost with the import", Behaves::Cuts, set, "", true, false, "notNeeded"},
      {"password, the link lost after the answer", Behaves::CutsAfter, set, "", true, false, "notNeeded"},
      {"password, the link kept", Behaves::Yes, set, "", false, false, "notNeeded"},
      {"password, nothing changed", Behaves::Nothing, set,
       "the module accepted the change but its access point security is still \"None\"", false, false, "notNeeded"},
      {"new name, made", Behaves::Yes, R"({"apSsid":"Stage AP"})", "", false, true, "notNeeded"},
      {"new name, refused", Behaves::Refuses, R"({"apSsid":"Stage AP"})",
       "changing the access point: HTTP: POST /import/config: 500 Internal Server Error: Import failed: the record was "
       "refused",
       false, false, "notNeeded"},
      {"networks and password, the link lost", Behaves::Cuts, with_networks, "", true, false, "needsManual"},
      {"networks and password, the link kept", Behaves::Yes, with_networks, "", false, false, "needsManual"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordModule module{Behaviour(c.takes)};
    Bench bench(module, kOwnApAddress);
    auto outcome = bench.apply(c.plan);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["error"], c.error.empty() ? Json(nullptr) : Json(c.error));
    EXPECT_EQ((*outcome)["disconnected"], c.disconnected);
    EXPECT_EQ((*outcome)["apChecked"], c.ap_checked);
    EXPECT_EQ((*outcome)["restart"], c.restart);
  }
}

// A restart answered 200 without the module saying it restarts: the restart command
// answers the module's words, and an apply's outcome says "unconfirmed" with them.
TEST(ModuleWritesInTheApp, ARestartTheModuleDoesNotConfirmIsToldSo) {
  RecordModule module({}, {"Home"});
  module.answer_restart(ok("<html><body>Reboot failed: flash busy</body></html>"));
  Bench bench(module);
  const std::string words = "the Wi-Fi module did not confirm the restart; it answered: Reboot failed: flash busy";
  EXPECT_EQ(bench.app.call("wifi_restart", Json{{"id", bench.id}}).error(), words);
  auto outcome = bench.apply(R"({"add":{"ssid":"Office","passphrase":"desk-pass-42"}})");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["error"], nullptr);
  EXPECT_EQ((*outcome)["restart"], "unconfirmed");
  EXPECT_EQ((*outcome)["restartError"], words);
}

// The unit answers the Quenzo toggle with its status: one still in the old mode did not
// take it (and does not restart), which the page is told; one in the new mode, or one
// that restarts before answering, did.
TEST(QuenzoInTheApp, TheModeTheUnitAnswersTheToggleWithIsHeldToTheOneAsked) {
  struct Case {
    const char* name;
    std::optional<bool> answered;  // the mode of the status it answers with; none: it restarts unanswered
    std::string error;
  };
  const Case cases[] = {
      {"the old mode", false, "the unit reports Quenzo mode off"},
      {"the new mode", true, ""},
      {"no answer, restarting", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    auto start = std::make_shared<Status>();
    ScriptedUnit unit(DeviceType::Tx, Protocol::V4_0, answers_quenzo(start, c.answered));
    *start = unit.unit().status;
    ASSERT_TRUE(app.add_online(unit.addr()));
    auto answer = app.call("apply", Json{{"id", unit.id()}, {"action", {{"type", "quenzo"}, {"value", true}}}});
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << answer.error();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace omvela::testing
