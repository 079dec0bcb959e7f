// find_units and link_units against simulated units on loopback: discovery only ever
// goes to the simulator's responders on 127.0.0.x, never to a broadcast address.
#include "gui/src/commands/page_command_options.hpp"
#include "gui/tests/page_commands_fixture.hpp"
#include "client/src/sim/simulator.hpp"

namespace omvela::testing {
namespace {

using sim::SimLink;
using sim::SimUnitSpec;

// Port 0 lets the system pick a free port, so tests read the real endpoints back from the started
// simulator. Without `discovery` the unit gets no discovery endpoint.
SimUnitSpec sim_unit(DeviceType kind, SimLink link, std::string_view ip = "127.0.0.1", bool discovery = false) {
  SimUnitSpec s;
  s.kind = kind;
  s.link = link;
  s.address = {asio::ip::make_address(ip), 0};
  if (discovery) s.discovery = asio::ip::udp::endpoint(asio::ip::make_address(ip), 0);
  return s;
}

// Failure is thrown because gtest's ASSERT macros need a function returning void. The simulator
// runs on the app's executor, so callers declare the app first and the simulator is destroyed
// before it.
sim::Simulator start(TestApp& app, std::vector<SimUnitSpec> specs) {
  sim::SimOptions o;
  o.link_delay = 50ms;
  auto s = sim::Simulator::start(app.executor(), std::move(specs), o);
  if (!s) throw std::runtime_error(to_string(s.error()));
  return std::move(*s);
}

TEST(FindUnitsCommand, ListenTimeIsClampedToOneToFifteenSeconds) {
  struct Case {
    double seconds;
    std::chrono::milliseconds want;
  };
  // Both ends and both sides of the range: 0, -3 and 0.5 rise to 1000 ms, 60 drops to 15000 ms,
  // and 2.5 keeps its fraction as 2500 ms.
  for (const auto& c : std::vector<Case>{{0, 1000ms}, {-3, 1000ms}, {0.5, 1000ms}, {4, 4000ms}, {2.5, 2500ms},
                                         {60, 15000ms}, {15, 15000ms}}) {
    EXPECT_EQ(app::listen_time(c.seconds), c.want) << c.seconds;
  }
}

TEST(FindUnitsCommand, AddsEachAnsweringUnitOnceAtItsControlPort) {
  TestApp app;
  // The two units need different addresses: found units are listed under port 10001, so on one
  // address they would share an id.
  auto sim = start(app, {sim_unit(DeviceType::Tx, SimLink::first_tx(), "127.0.0.1", true),
                         sim_unit(DeviceType::Rx, SimLink::unlinked(), "127.0.0.2", true)});
  app::FindUnitsOptions options;
  options.bind_port = 0;
  // The first responder twice: its answers count once.
  for (const auto& u : sim.units()) options.targets.push_back(*u.discovery);
  options.targets.push_back(*sim.units()[0].discovery);
  const std::string known = "127.0.0.1:10001";
  // The first unit is already known under the id its answer leads to, so the search must not list
  // it a second time.
  app.manager().add({asio::ip::make_address("127.0.0.1"), 10001}, false, std::nullopt, std::nullopt);
  // Taken before the search, so that only events emitted from here on can satisfy the unit_event
  // check below.
  auto from = app.host->count();
  auto find = [&](app::CommandState s, Json a) { return app::find_units_with(std::move(s), std::move(a), options); };
  // Zero seconds is raised to the one second minimum, so the responders still have time to answer.
  auto answer = app.run(find, Json{{"seconds", 0}});
  ASSERT_TRUE(answer) << answer.error();
  // Three targets but two distinct units give 2. The unit known beforehand is counted too,
  // although only the other one is new to the list.
  EXPECT_EQ(*answer, Json(2));
  std::vector<std::string> ids;
  for (const auto& v : app.manager().list()) ids.push_back(v["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{known, "127.0.0.2:10001"}));
  EXPECT_TRUE(app.host->unit_event("127.0.0.2:10001", [](const Json& v) { return v["demo"] == false; }, from));

  auto missing = app.call("find_units", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `seconds` for command `find_units`: command find_units missing required key seconds");
}

TEST(FindUnitsCommand, NoAnswerCountsZeroAndAddsNothing) {
  TestApp app;
  // A port nobody answers on.
  asio::io_context io;
  // Bound but never read: holding the port keeps any other process from answering on it, so the
  // socket must outlive the search.
  asio::ip::udp::socket quiet(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  app::FindUnitsOptions options{{quiet.local_endpoint()}, 0};
  auto find = [&](app::CommandState s, Json a) { return app::find_units_with(std::move(s), std::move(a), options); };
  auto answer = app.run(find, Json{{"seconds", 1}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(0));
  EXPECT_TRUE(app.manager().list().empty());
}

// The stubborn receiver uses up the whole limit, so 2 s keeps the test short. Polling every 100 ms
// leaves room for about 20 looks, ample for a simulated link delay of 50 ms.
app::LinkUnitsOptions quick_link() {
  app::LinkUnitsOptions o;
  o.limit = 2s;
  o.link.poll_interval = 100ms;
  return o;
}

TEST(LinkUnitsCommand, OneResultPerReceiverIncludingOneThatNeverLinks) {
  TestApp app;
  auto sim = start(app, {sim_unit(DeviceType::Tx, SimLink::first_tx()), sim_unit(DeviceType::Rx, SimLink::unlinked())});
  ScriptedUnit stubborn(DeviceType::Rx, Protocol::V4_0);
  const auto tx = endpoint_text(sim.units()[0].address);
  const auto rx = endpoint_text(sim.units()[1].address);
  // Each unit has to be online with a session before the call, since the command addresses units
  // by the ids the manager knows.
  ASSERT_TRUE(app.add_online(sim.units()[0].address));
  ASSERT_TRUE(app.add_online(sim.units()[1].address));
  ASSERT_TRUE(app.add_online(stubborn.addr()));
  auto link = [](app::CommandState s, Json a) { return app::link_units_with(std::move(s), std::move(a), quick_link()); };
  auto answer = app.run(link, Json{{"tx", tx}, {"receivers", {rx, stubborn.id()}}});
  ASSERT_TRUE(answer) << answer.error();
  // Results follow the order of `receivers`. Running out of time is reported as linked false for
  // that unit, not as an error of the call.
  EXPECT_EQ(*answer, (Json{{{"id", rx}, {"linked", true}}, {{"id", stubborn.id()}, {"linked", false}}}));
  // The one that did not link was taken out of linking mode again.
  auto sent = stubborn.commands();
  // The command is a toggle, so the count tells the state: one switches linking on, the second
  // switches it off. A count of 1 would mean the unit was left in linking mode.
  EXPECT_EQ(std::ranges::count(sent, "ToggleLinking"), 2) << Json(sent).dump();
  EXPECT_EQ(stubborn.unit().status.link, LinkState::NoLink);
}

TEST(LinkUnitsCommand, RefusalsLeaveEveryUnitAlone) {
  TestApp app;
  auto sim = start(app, {sim_unit(DeviceType::Tx, SimLink::first_tx()), sim_unit(DeviceType::Rx, SimLink::unlinked())});
  const auto tx = endpoint_text(sim.units()[0].address);
  const auto rx = endpoint_text(sim.units()[1].address);
  ASSERT_TRUE(app.add_online(sim.units()[0].address));
  ASSERT_TRUE(app.add_online(sim.units()[1].address));
  auto link = [](app::CommandState s, Json a) { return app::link_units_with(std::move(s), std::move(a), quick_link()); };
  // The roles are swapped here, and the message names the unit given as `tx`.
  EXPECT_EQ(app.run(link, Json{{"tx", rx}, {"receivers", {tx}}}).error(), rx + " is not a transmitter");
  EXPECT_EQ(app.run(link, Json{{"tx", tx}, {"receivers", {tx}}}).error(), tx + " is not a receiver or repeater");
  // One unknown id refuses the whole call, even though the receiver listed before it is valid.
  EXPECT_EQ(app.run(link, Json{{"tx", tx}, {"receivers", {rx, "10.0.0.9:10001"}}}).error(),
            "unknown unit 10.0.0.9:10001");
  // No receivers is a valid request, answered with an empty array rather than an error.
  auto none = app.call("link_units", Json{{"tx", tx}, {"receivers", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  // A bare string where an array is expected fails while the arguments are read. Only the start of
  // the message is compared, up to the detail of the type error.
  auto bad = app.call("link_units", Json{{"tx", tx}, {"receivers", rx}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `receivers` for command `link_units`: ")) << bad.error();
}

}  // namespace
}  // namespace omvela::testing
