// apply through the dispatcher against scripted units on 127.0.0.1: the frames each
// action sends, what the unit's answers leave in the cached state and its "unit"
// events, and the errors the page shows.
#include "gui/src/commands/apply_action.hpp"
#include "gui/tests/page_commands_fixture.hpp"

#include <functional>

namespace omvela::testing {
namespace {

Json action(std::string_view type, Json value = nullptr) {
  Json a;
  a["type"] = type;
  if (!value.is_null()) a["value"] = std::move(value);
  return a;
}

Json apply_args(const std::string& id, Json act) {
  Json args;
  args["id"] = id;
  args["action"] = std::move(act);
  return args;
}

// Waits until the unit's session task has read the first status, so every command
// recorded after this is the command's own. The first read ends with the link address
// and, from 3.0, the battery; the unit notes each command before it answers it. A view
// that knows the kind is not enough: the add's own event can go out once the first
// answer is in, while the rest of the read is still to come. A unit that is not a
// linked receiver is asked nothing more unbidden (the signal checks come once a minute
// here, and there are no polls).
std::size_t settle(TestApp& app, const ScriptedUnit& unit) {
  EXPECT_TRUE(app.host->unit_event(unit.id(), [](const Json& v) { return !v["kind"].is_null(); }));
  const std::string last = unit.unit().protocol >= Protocol::V3_0 ? "GetBattery" : "GetLinkMac";
  const auto read = [&] {
    const auto all = unit.commands();
    return std::ranges::find(all, last) != all.end();
  };
  for (auto until = std::chrono::steady_clock::now() + 30s; !read() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(read()) << "the first read never asked for " << last;
  return unit.commands().size();
}

// The commands recorded after `mark`, once at least `want` of them arrived (a command
// without a reply, Identify, is answered as soon as it is written, maybe before the
// unit has read it).
std::vector<std::string> since(const ScriptedUnit& unit, std::size_t mark, std::size_t want = 0) {
  for (int i = 0; i < 1000 && unit.commands().size() < mark + want; ++i) std::this_thread::sleep_for(20ms);
  auto all = unit.commands();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
}

app::ManagerOptions slow_ticks() {
  auto o = quick_manager();
  o.unit.tick = 60s;
  return o;
}

TEST(ApplyCommand, EachActionSendsItsCommands) {
  struct Case {
    const char* name;
    Json act;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases{
      {"channel", action("channel", 36), {"SetChannel(36)"}},
      {"tpc", action("tpc", -3), {"SetTpc(-3)"}},
      {"delay over the cap", action("delay", 200000), {"SetDelay(144000)", "GetDelay"}},
      {"delay zero", action("delay", 0), {"SetDelay(0)", "GetDelay"}},
      {"delay on", action("delayActive", true), {"SetDelayActive(true)"}},
      {"mute", action("mute", true), {"Mute(true)"}},
      {"zone named", action("zone", 3), {"SetZone(EuropeUnlicensed)"}},
      {"zone past the named ones", action("zone", 7), {"SetZone(Other(7))"}},
      {"attenuator", action("rxAttenuator", true), {"SetRxAttenuator(true)"}},
      {"auto reboot", action("autoReboot", true), {"SetAutoReboot(true)"}},
      {"identify", action("identify"), {"Identify"}},
      {"unlink", action("unlink"), {"Unlink"}},
      {"linking mode on", action("linkingMode", true), {"GetReady", "ToggleLinking"}},
      {"linking mode already on", action("linkingMode", true), {"GetReady"}},
      {"quenzo already off", action("quenzo", false), {"GetReady"}},
      {"reboot", action("reboot"), {"Reboot"}},
  };
  TestApp app(slow_ticks());
  ScriptedUnit unit(DeviceType::Tx, Protocol::V4_0);
  ASSERT_TRUE(app.add_online(unit.addr()));
  auto mark = settle(app, unit);
  for (const auto& c : cases) {
    auto answer = app.call("apply", apply_args(unit.id(), c.act));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, Json(nullptr)) << c.name;
    EXPECT_EQ(since(unit, mark, c.sent.size()), c.sent) << c.name;
    mark = unit.commands().size();
  }
}

TEST(ApplyCommand, TheUnitsAnswersReachTheCacheAndAUnitEvent) {
  TestApp app(slow_ticks());
  ScriptedUnit unit(DeviceType::Tx, Protocol::V4_0);
  ASSERT_TRUE(app.add_online(unit.addr()));
  settle(app, unit);
  auto entry = app.manager().unit(unit.id());
  ASSERT_TRUE(entry);

  // The unit's answers reach the page in its next "unit" events.
  auto from = app.host->count();
  ASSERT_TRUE(app.call("apply", apply_args(unit.id(), action("delay", 200000))));
  EXPECT_TRUE(app.host->unit_event(
      unit.id(), [](const Json& v) { return v["delay"].is_object() && v["delay"]["samples"] == 144000; }, from));
  auto facts = (*entry)->known_facts();
  ASSERT_TRUE(facts && facts->snapshot.delay);
  EXPECT_EQ(facts->snapshot.delay->samples, 144000u);

  // A region code the app has no name for still goes out as its own byte.
  from = app.host->count();
  ASSERT_TRUE(app.call("apply", apply_args(unit.id(), action("zone", 7))));
  auto shown = app.host->unit_event(
      unit.id(), [](const Json& v) { return v["zone"].is_object() && v["zone"]["value"] == 7; }, from);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["zone"]["name"], "zone 7");
  auto frames = unit.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), encode(Command::set_zone(Zone::other(7))));
}

TEST(ApplyCommand, QuenzoTogglesOnlyWhenTheModeMustChangeAndTheUnitComesBack) {
  TestApp app(slow_ticks());
  ScriptedUnit unit(DeviceType::Tx, Protocol::V4_0);
  ASSERT_TRUE(app.add_online(unit.addr()));
  auto mark = settle(app, unit);
  auto from = app.host->count();
  auto answer = app.call("apply", apply_args(unit.id(), action("quenzo", true)));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(since(unit, mark), (std::vector<std::string>{"GetReady", "ToggleQuenzo"}));
  // The unit restarts: offline, then online again with the new mode.
  auto offline = app.host->index_of(
      [&](const Event& e) { return e.name == "unit" && e.payload["id"] == unit.id() && e.payload["online"] == false; },
      from);
  ASSERT_TRUE(offline);
  EXPECT_TRUE(app.host->online(unit.id(), *offline + 1));
  EXPECT_TRUE(unit.unit().status.quenzo);
  EXPECT_EQ(unit.connections(), 2u);
}

// Answers carry no request id. A receiver answers a setting ("mute on", a delay of 600)
// after its reply wait and ignores the next one ("mute off", a delay of 900): the late
// answer is the first's own, and the second is no success, whether the late answer comes
// while the second waits to be written or after it went out. A unit that keeps the first
// value fails the same way. The unit answers a delay with its status, which does not
// carry the delay on a receiver that is not linked: the delay read back tells.
TEST(ApplyCommand, AnAnswerMeantForAnotherCommandIsNoSuccess) {
  struct Setting {
    Command first, second;
    Json first_action, second_action;
    std::string kept;        // the second's error when the unit keeps the first value
    bool late_answer_shown;  // the late answer itself carries the value to the board
    std::function<bool(const Json&)> shows_first;
  };
  const Setting settings[] = {
      {Command::mute(true), Command::mute(false), action("mute", true), action("mute", false),
       "the unit reports mute on", true, [](const Json& v) { return v["mute"] == true; }},
      {Command::set_delay(600), Command::set_delay(900), action("delay", 600), action("delay", 900),
       "the unit reports a delay of 12.50 ms (600 samples)", false,
       [](const Json& v) { return v["delay"].is_object() && v["delay"]["samples"] == 600; }},
  };
  enum class Late { No, WhenTimedOut, AfterTheNext };
  struct Case {
    const char* name;
    Late late;  // the first's answer: at once, once the page was told it timed out, or once the second came
    bool kept;  // the second fails with `kept`, else times out
  };
  const Case cases[] = {
      {"late within the next wait", Late::WhenTimedOut, false},
      {"later than that", Late::AfterTheNext, true},
      {"the unit keeps its value", Late::No, true},
  };
  for (const auto& s : settings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", to_debug(s.first), c.name));
      // The session keeps the line for a late answer as long as it waited for it: the
      // answer sent once the first has timed out comes within that wait, however late a
      // loaded machine runs the unit.
      auto options = slow_ticks();
      options.unit.session.reply_timeout = kShortWait;
      TestApp app(options);
      Cue first_timed_out;
      ScriptedUnit unit(DeviceType::Rx, Protocol::V4_0, [&](const Command& command) {
        Reaction r;
        if (command == s.first) {
          r.held = c.late != Late::No;
          if (c.late == Late::WhenTimedOut) r.release = &first_timed_out;
        } else if (command == s.second) {
          r.ignore = c.late != Late::No;
          if (c.late == Late::No) r.instead = s.first;
        }
        return r;
      });
      ASSERT_TRUE(app.add_online(unit.addr()));
      settle(app, unit);
      const auto timed_out = [&](const Command& command) {
        return fmt::format("timed out waiting for reply to {} from {}", to_hex(encode(command)), unit.id());
      };

      auto first = app.call("apply", apply_args(unit.id(), s.first_action));
      if (c.late != Late::No) {
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), timed_out(s.first));
        first_timed_out.give();
      } else {
        EXPECT_TRUE(first) << first.error();
      }
      auto second = app.call("apply", apply_args(unit.id(), s.second_action));
      ASSERT_FALSE(second) << "the second reported a success";
      EXPECT_EQ(second.error(), c.kept ? s.kept : timed_out(s.second));
      // The board shows what the unit reports.
      if (s.late_answer_shown || c.kept) {
        EXPECT_TRUE(app.host->unit_event(unit.id(), s.shows_first));
      }
    }
  }
}

// A unit that stores another delay than the one asked for: the page is told what the
// unit reports, and the board shows the delay it has.
TEST(ApplyCommand, ADelayTheUnitStoresOtherwiseIsNoSuccess) {
  TestApp app(slow_ticks());
  ScriptedUnit unit(DeviceType::Rx, Protocol::V4_0, [](const Command& command) {
    Reaction r;
    if (command == Command::set_delay(600)) r.instead = Command::set_delay(300);
    return r;
  });
  ASSERT_TRUE(app.add_online(unit.addr()));
  auto mark = settle(app, unit);
  auto answer = app.call("apply", apply_args(unit.id(), action("delay", 600)));
  ASSERT_FALSE(answer) << "answered " << answer->dump();
  EXPECT_EQ(answer.error(), "the unit reports a delay of 6.25 ms (300 samples)");
  EXPECT_EQ(since(unit, mark), (std::vector<std::string>{"SetDelay(600)", "GetDelay"}));
  EXPECT_TRUE(app.host->unit_event(
      unit.id(), [](const Json& v) { return v["delay"].is_object() && v["delay"]["samples"] == 300; }));
}

TEST(ApplyCommand, RefusalsSendNothing) {
  TestApp app(slow_ticks());
  ScriptedUnit old(DeviceType::Tx, Protocol::V1);
  ASSERT_TRUE(app.add_online(old.addr()));
  auto mark = settle(app, old);
  auto mute = app.call("apply", apply_args(old.id(), action("mute", true)));
  ASSERT_FALSE(mute);
  EXPECT_EQ(mute.error(), to_string(Error::unsupported(Command::mute(true), Command::mute(true).needs(), Protocol::V1)));
  EXPECT_EQ(since(old, mark), std::vector<std::string>{});

  EXPECT_EQ(app.call("apply", apply_args("10.9.9.9:10001", action("identify"))).error(), "unknown unit 10.9.9.9:10001");

  // A port held but never listened on: the unit stays offline.
  asio::io_context io;
  asio::ip::tcp::socket held(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto id = app.manager().add(held.local_endpoint(), false, std::nullopt, std::nullopt);
  EXPECT_EQ(app.call("apply", apply_args(id, action("identify"))).error(), id + " is offline");

  auto bad = app.call("apply", apply_args(old.id(), action("warp", 1)));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `action` for command `apply`: ")) << bad.error();
  auto missing = app.call("apply", Json{{"id", old.id()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `action` for command `apply`: command apply missing required key action");
  EXPECT_EQ(since(old, mark), std::vector<std::string>{});
}

}  // namespace
}  // namespace omvela::testing
