// The unit manager and its session tasks against simulated and scripted units on
// 127.0.0.1, with every wait shortened.
#include "gui/src/commands/wifi_status.hpp"
#include "gui/src/manager/manager.hpp"
#include "gui/src/manager/module_login.hpp"
#include "gui/tests/recording_host.hpp"
#include "client/tests/closed_port.hpp"
#include "client/tests/own_network.hpp"
#include "client/tests/session_fake_unit.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/sim/simulator.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <set>

namespace omvela::testing {
namespace {

using app::Manager;
using asio::ip::tcp;

// Short pauses and checks; the waits for what a unit or module answers keep room to
// spare, as a loaded machine may run the scripted unit late.
app::ManagerOptions quick_manager() {
  app::ManagerOptions o;
  o.unit.session = patient();
  o.unit.tick = 300ms;
  o.unit.signal_silence = 300ms;
  o.unit.reconnect = 100ms;
  o.unit.name_read = 10s;
  o.demo.restart_delay = 50ms;
  o.demo.link_delay = 50ms;
  return o;
}

tcp::endpoint local(std::uint16_t port, const char* ip = "127.0.0.1") { return {asio::ip::make_address(ip), port}; }

std::vector<sim::SimUnitSpec> sim_specs(std::vector<DeviceType> kinds, bool web = false) {
  std::vector<sim::SimUnitSpec> specs;
  for (auto kind : kinds) {
    sim::SimUnitSpec s;
    s.kind = kind;
    s.name = fmt::format("unit {}", specs.size() + 1);
    s.address = local(0);
    if (web) s.web = local(0);
    specs.push_back(s);
  }
  return specs;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    manager.reset();
    simulator.reset();
    work_.reset();
    // Every task is let end on its own, so no coroutine frame is torn down mid-wait.
    for (int i = 0; i < 3000 && !io_.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  void start(app::ManagerOptions options = quick_manager()) {
    manager = std::make_shared<Manager>(io_.get_executor(), host, std::move(options));
  }
  const sim::Simulator& simulate(std::vector<sim::SimUnitSpec> specs) {
    auto started = sim::Simulator::start(io_.get_executor(), std::move(specs), quick_manager().demo);
    EXPECT_TRUE(started.has_value());
    simulator.emplace(std::move(*started));
    return *simulator;
  }
  std::vector<std::string> listed_ids() const {
    std::vector<std::string> ids;
    for (auto& view : manager->list()) ids.push_back(view["id"].get<std::string>());
    return ids;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<Manager> manager;
  std::optional<sim::Simulator> simulator;
};

auto online = [](const Json& v) { return v["online"] == true; };

TEST_F(ManagerTest, TableIdsOrderLookupsAndIdempotentAdd) {
  // Units at the control port 10001, which must stay offline: a simulator another
  // program runs there would answer.
  if (auto why = without_own_network()) GTEST_SKIP() << *why;
  start();
  EXPECT_EQ(manager->add(local(10001, "127.0.0.9"), false, std::nullopt, std::nullopt), "127.0.0.9:10001");
  EXPECT_EQ(manager->add(local(10001, "127.0.0.10"), false, std::nullopt, std::nullopt), "127.0.0.10:10001");
  EXPECT_EQ(manager->add(local(10002, "127.0.0.10"), false, std::nullopt, std::nullopt), "127.0.0.10:10002");
  const auto events_before = host->events().size();
  EXPECT_EQ(manager->add(local(10001, "127.0.0.9"), true, std::nullopt, "ignored"), "127.0.0.9:10001");

  // Byte order of the id text, not numeric order of the address.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"127.0.0.10:10001", "127.0.0.10:10002", "127.0.0.9:10001"}));
  auto first = manager->unit("127.0.0.9:10001").value();
  EXPECT_EQ(first->address, "127.0.0.9");
  EXPECT_FALSE(first->demo);
  EXPECT_FALSE(first->state().name.has_value());
  EXPECT_EQ(manager->unit("127.0.0.10:10002").value()->address, "127.0.0.10:10002");
  // The second add of the same unit announced nothing of its own: whatever came
  // since is the session tasks' connection news.
  for (auto i = events_before; i < host->events().size(); ++i) {
    EXPECT_NE(host->events()[i].payload["name"], "ignored");
  }

  auto views = host->views_of("127.0.0.10:10002");
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views[0]["online"], false);
  EXPECT_EQ(views[0]["connecting"], true);

  EXPECT_EQ(manager->unit("127.0.0.1:1").error(), "unknown unit 127.0.0.1:1");
  EXPECT_EQ(manager->session("127.0.0.1:1").error(), "unknown unit 127.0.0.1:1");
  EXPECT_EQ(manager->session("127.0.0.9:10001").error(), "127.0.0.9 is offline");

  const auto count = host->events().size();
  manager->remove("127.0.0.1:1");
  manager->remove("127.0.0.10:10002");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"127.0.0.10:10001", "127.0.0.9:10001"}));
  auto events = host->events();
  std::size_t removed = 0;
  for (auto i = count; i < events.size(); ++i) {
    if (events[i].event == "unit-removed") {
      ++removed;
      EXPECT_EQ(events[i].payload, "127.0.0.10:10002");
    }
  }
  EXPECT_EQ(removed, 1u);
}

TEST_F(ManagerTest, RefusedUnitShowsItsErrorAndKeepsTrying) {
  start();
  const auto id = manager->add(local(closed_port()), false, std::nullopt, std::nullopt);
  // Attempt, failure, next attempt with the last error still shown, failure again.
  ASSERT_TRUE(host->wait_until([&](auto& all) { return views_in(all, id).size() >= 5; }));
  auto views = host->views_of(id);
  EXPECT_EQ(views[0]["connecting"], true);
  EXPECT_EQ(views[0]["error"], nullptr);
  // The add's own event may come after the task's first news, repeating a view.
  auto repeats = std::ranges::unique(views);
  views.erase(repeats.begin(), repeats.end());
  auto failed = std::ranges::find_if(views, [](const Json& v) { return v["error"].is_string(); });
  ASSERT_NE(failed, views.end());
  const auto refused = "I/O error: " + std::error_code(ECONNREFUSED, std::system_category()).message();
  bool attempt = false;
  for (auto it = failed; it != views.end(); ++it, attempt = !attempt) {
    EXPECT_EQ((*it)["online"], false);
    EXPECT_EQ((*it)["error"], refused);
    EXPECT_EQ((*it)["connecting"], attempt);  // failures and new attempts alternate
  }
}

TEST_F(ManagerTest, UnitThatNeverAnswersTheHandshakeTimesOut) {
  auto options = quick_manager();
  options.unit.session.reply_timeout = kShortWait;
  start(options);
  FakeUnit unit([](Peer& peer) { peer.closed_by_client(); });
  const auto id = manager->add(unit.addr(), false, std::nullopt, std::nullopt);
  ASSERT_TRUE(host->wait_for_view(id, [](const Json& v) { return v["error"].is_string(); }));
  auto failed = host->views_of(id).back();
  EXPECT_EQ(failed["connecting"], false);
  EXPECT_EQ(failed["error"], fmt::format("timed out waiting for {} to send its version", unit.text()));
  manager->remove(id);
}

using Commands = std::vector<Command>;

std::size_t count_of(const Commands& commands, CommandKind kind) {
  return std::ranges::count_if(commands, [&](const Command& c) { return c.kind == kind; });
}

// When the task has read the status of a receiver or transmitter that is not linked: the
// battery is its last question.
bool status_read(const Commands& got) { return count_of(got, CommandKind::GetBattery) > 0; }

// Answers what the task asks as the unit with `status` would, noting every command,
// until `done` holds for those that came, the client hangs up, or `limit` passes. The
// unit reports its signal only when asked.
Commands serve(Peer& peer, const Status& status, std::chrono::milliseconds limit,
               const std::function<bool(const Commands&)>& done = {}) {
  Commands got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!(done && done(got))) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    auto frame = peer.frame(left);
    if (!frame) return got;  // hung up, or the time is over
    auto command = decode_command(*frame);
    if (!command) continue;
    got.push_back(*command);
    std::optional<UnitMessage> answer;
    switch (command->kind) {
      case CommandKind::GetReady: peer.send(status_bytes(status, Protocol::V4_0)); break;
      case CommandKind::GetTpc: answer = msg::Tpc{5}; break;
      case CommandKind::GetRxAttenuator: answer = msg::RxAttenuator{false}; break;
      case CommandKind::GetDelay: answer = msg::Delay{Delay{0, false}}; break;
      case CommandKind::GetLinkMac: answer = msg::LinkMac{LinkMac{{2, 0x4F, 0x4D, 0x56, 0, 1}}}; break;
      case CommandKind::GetBattery: answer = msg::Battery{Battery{}, std::int16_t{1500}}; break;
      case CommandKind::GetSignal:
      case CommandKind::SetAutoSignal: answer = msg::Signal{Signal{30, Loss::None}, Signal{}}; break;
      default: break;
    }
    if (answer) peer.send(message_bytes(*answer, Protocol::V4_0));
  }
  return got;
}

// Each phase ends on what the task has done, not on a time. The unit ignores the request
// to report its signal by itself, so the task asks for it whenever reports have stopped
// for longer than the silence. Linked: asked to report once, and asked again and again.
// Unlinked: asked no more (beyond one already on its way when the news came). Linked
// again: asked to report once more, and for the transmitter it is linked to.
TEST_F(ManagerTest, LinkedReceiverIsAskedForItsSignalOncePerLinkedPeriod) {
  auto options = quick_manager();
  options.unit.tick = 100ms;
  // An answered request for the signal puts off the next one by a whole second: what
  // was asked before the unit's news is on its way by then, whatever the machine runs.
  options.unit.signal_silence = 1000ms;
  start(options);
  Status rx;
  rx.device_type = DeviceType::Rx;
  rx.link = LinkState::Linked;
  auto shown_unlinked = [](const std::vector<Recorded>& all) {
    return std::ranges::any_of(all, [](const Recorded& e) { return e.event == "unit" && e.payload["link"] == "none"; });
  };
  Commands linked, unlinked, relinked;
  std::optional<FakeUnit> unit;  // reset (its thread joined) before its findings are read
  unit.emplace([&](Peer& peer) {
    peer.handshake();
    // The status read asks once; the silence checks twice more.
    linked = serve(peer, rx, 30s, [](const Commands& got) {
      return count_of(got, CommandKind::SetAutoSignal) > 0 && count_of(got, CommandKind::GetSignal) >= 3;
    });
    peer.send(message_bytes(msg::LinkStatus{LinkState::NoLink}, Protocol::V4_0));
    EXPECT_TRUE(host->wait_until(shown_unlinked));
    // Three silences' time in which a task that kept asking would ask twice at least.
    unlinked = serve(peer, rx, 3 * options.unit.signal_silence);
    peer.send(message_bytes(msg::LinkStatus{LinkState::Linked}, Protocol::V4_0));
    // Until the checks have come back after the silence, time for any repeat to show.
    relinked = serve(peer, rx, 30s, [](const Commands& got) {
      return count_of(got, CommandKind::SetAutoSignal) > 0 && count_of(got, CommandKind::GetLinkMac) > 0 &&
             count_of(got, CommandKind::GetSignal) > 0;
    });
  });
  const auto id = manager->add(unit->addr(), true, std::nullopt, std::nullopt);
  unit.reset();  // its script ends once its phases are over, each within its limit
  manager->remove(id);

  EXPECT_EQ(count_of(linked, CommandKind::SetAutoSignal), 1u);
  EXPECT_GE(count_of(linked, CommandKind::GetSignal), 3u);
  EXPECT_EQ(count_of(unlinked, CommandKind::SetAutoSignal), 0u);
  EXPECT_LE(count_of(unlinked, CommandKind::GetSignal), 1u);  // one may have been on its way
  EXPECT_EQ(count_of(relinked, CommandKind::SetAutoSignal), 1u);
  EXPECT_EQ(count_of(relinked, CommandKind::GetLinkMac), 1u);
  EXPECT_GE(count_of(relinked, CommandKind::GetSignal), 1u);
}

// A unit that reports at line rate cannot flood the window: its changes reach it at most
// once per event gap, and the last state it reported still arrives.
TEST_F(ManagerTest, AUnitAtLineRateIsShownAtTheEventPaceWithItsLatestState) {
  auto options = quick_manager();
  options.unit.event_gap = 200ms;
  start(options);
  Status rx;
  rx.device_type = DeviceType::Rx;
  std::chrono::steady_clock::time_point flood_began{};
  std::optional<FakeUnit> unit;
  unit.emplace([&](Peer& peer) {
    peer.handshake();
    serve(peer, rx, kPeerPatience, status_read);
    // A hundred reads of 200 reports each, the levels moving; the last report 50.
    flood_began = std::chrono::steady_clock::now();
    for (int read = 0; read < 100; ++read) {
      Bytes reports;
      for (int i = 0; i < 200; ++i) {
        const auto level = static_cast<std::uint8_t>(read == 99 && i == 199 ? 50 : (read + i) % 40);
        auto m = message_bytes(msg::Signal{Signal{level, Loss::None}, Signal{}}, Protocol::V4_0);
        reports.insert(reports.end(), m.begin(), m.end());
      }
      peer.send(reports);
      std::this_thread::sleep_for(5ms);
    }
    serve(peer, rx, kPeerPatience);
  });
  const auto id = manager->add(unit->addr(), true, std::nullopt, std::nullopt);
  ASSERT_TRUE(host->wait_for_view(
      id, [](const Json& v) { return v["signal"].is_object() && v["signal"]["tx"]["level"] == 50; }));
  host->note("remove", id);
  manager->remove(id);
  unit.reset();
  // The signal's events, up to the removal: the first came after the reports began and
  // each further one a gap after the one before, so their number is bound by the time
  // from the reports' beginning to the last of them, however long a loaded machine took
  // to take the reports in. One more as leeway.
  std::size_t shown = 0;
  std::chrono::steady_clock::time_point last{};
  for (const auto& e : host->events()) {
    if (e.event == "note:remove") break;
    if (e.event == "unit" && e.payload["id"] == id && e.payload["signal"].is_object()) {
      ++shown;
      last = e.at;
    }
  }
  EXPECT_LE(shown, static_cast<std::size_t>((last - flood_began) / options.unit.event_gap) + 2) << shown;
}

TEST_F(ManagerTest, TransmitterIsNeverAskedForASignal) {
  start();
  Status tx;
  std::vector<Command> got;
  std::optional<FakeUnit> unit;
  unit.emplace([&](Peer& peer) {
    peer.handshake();
    // The status read, and time for five checks that must not ask.
    got = serve(peer, tx, kPeerPatience, status_read);
    std::ranges::copy(serve(peer, tx, 1500ms), std::back_inserter(got));
  });
  const auto id = manager->add(unit->addr(), true, std::nullopt, std::nullopt);
  ASSERT_TRUE(host->wait_for_view(id, [](const Json& v) { return v["error"].is_string(); }, 60s));
  manager->remove(id);
  unit.reset();
  EXPECT_EQ(count_of(got, CommandKind::SetAutoSignal), 0u);
  EXPECT_EQ(count_of(got, CommandKind::GetSignal), 0u);
}

TEST_F(ManagerTest, SilentUnitGoesOfflineWithTheSessionsOwnReason) {
  auto options = quick_manager();
  options.unit.session.idle_limit = 400ms;
  start(options);
  Status tx;
  // Answers until the session, finding the line silent, hangs up.
  FakeUnit unit([&](Peer& peer) {
    peer.handshake();
    serve(peer, tx, kPeerPatience);
  });
  const auto id = manager->add(unit.addr(), true, std::nullopt, std::nullopt);
  ASSERT_TRUE(host->wait_for_view(id, online));
  ASSERT_TRUE(host->wait_for_view(id, [](const Json& v) { return v["error"].is_string(); }));
  for (auto& v : host->views_of(id)) {
    if (v["error"].is_string()) {
      EXPECT_EQ(v["error"], "nothing received from the unit for too long");
      EXPECT_EQ(v["online"], false);
      EXPECT_EQ(v["connecting"], false);
      break;
    }
  }
  manager->remove(id);
}

TEST_F(ManagerTest, SimulatedUnitReconnectsAfterItRestartsAndShowsItsModulesName) {
  const auto& sim = simulate(sim_specs({DeviceType::Tx}, true));
  auto options = quick_manager();
  options.unit.module_port = sim.units()[0].web->port();
  start(options);
  const auto id = manager->add(sim.units()[0].address, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(host->wait_for_view(id, [](const Json& v) { return v["online"] == true && v["name"] == "unit 1"; }));

  std::promise<Reply> rebooted;
  auto live = manager->session(id).value();
  asio::co_spawn(io_, live.request(Command(CommandKind::Reboot)),
                 [&](std::exception_ptr, Reply r) { rebooted.set_value(std::move(r)); });
  EXPECT_TRUE(rebooted.get_future().get().has_value());
  ASSERT_TRUE(host->wait_for_view(id, [](const Json& v) { return v["online"] == false && v["error"].is_string(); }));
  const auto offline_at = host->views_of(id).size();
  ASSERT_TRUE(host->wait_until([&](auto& all) {
    auto views = views_in(all, id);
    return std::any_of(views.begin() + offline_at, views.end(), online);
  }));
  EXPECT_TRUE(manager->session(id).has_value());
  // The name was read once: a known name is not read again on reconnecting.
  EXPECT_EQ(host->views_of(id).back()["name"], "unit 1");
}

// A module's name that would spoof another or flood every event reaches the page as a
// rename could have set it.
TEST_F(ManagerTest, AModulesNameIsShownCutAndWithoutDirectionControls) {
  auto specs = sim_specs({DeviceType::Tx}, true);
  specs[0].name = "\u202Eevil" + std::string(100'000, 'x');
  const auto& sim = simulate(specs);
  auto options = quick_manager();
  options.unit.module_port = sim.units()[0].web->port();
  start(options);
  const auto id = manager->add(sim.units()[0].address, false, std::nullopt, std::nullopt);
  const std::string shown = "evil" + std::string(36, 'x');
  ASSERT_TRUE(host->wait_for_view(id, [&](const Json& v) { return v["online"] == true && v["name"] == shown; }));
  for (const auto& v : host->views_of(id)) EXPECT_TRUE(v["name"].is_null() || v["name"] == shown);
  manager->remove(id);
}

// A window that is gone: every event fails.
class ClosedWindow : public app::Host {
 public:
  std::expected<void, std::string> emit(std::string_view, Json) override {
    return std::unexpected("the window is closed");
  }
  void exit(int) override {}
};

TEST_F(ManagerTest, AUnitEventTheWindowCannotTakeIsLogged) {
  log::Capture capture(log::Filter::at(log::Level::Warn));
  auto closed = std::make_shared<ClosedWindow>();
  manager = std::make_shared<Manager>(io_.get_executor(), closed, quick_manager());
  const auto id = manager->add(local(closed_port()), false, std::nullopt, std::nullopt);
  EXPECT_TRUE(capture.contains("WARN omvela::manager: could not update the window: the window is closed"))
      << fmt::format("{}", fmt::join(capture.lines(), "\n"));
  manager->remove(id);
}

TEST_F(ManagerTest, ANameTheModuleDoesNotGiveIsLoggedWithWhy) {
  log::Capture capture(log::Filter::at(log::Level::Debug));
  const auto& sim = simulate(sim_specs({DeviceType::Tx}));
  auto options = quick_manager();
  options.unit.module_port = closed_port();
  start(options);
  const auto id = manager->add(sim.units()[0].address, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(host->wait_for_view(id, online));
  const auto address = manager->unit(id).value()->address;
  const auto line = fmt::format("omvela::manager: {}: no name from the Wi-Fi module: HTTP: ", address);
  for (int i = 0; i < 3000 && !capture.contains(line); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(capture.contains(line)) << fmt::format("{}", fmt::join(capture.lines(), "\n"));
  EXPECT_FALSE(manager->unit(id).value()->state().name.has_value());
  manager->remove(id);
}

// Adds and removes units while their tasks connect, go online and go offline: no
// "unit" event of a unit may follow its "unit-removed" unless it was added again.
TEST_F(ManagerTest, RemovedUnitsNeverEmitAgain) {
  auto options = quick_manager();
  options.unit.reconnect = 5ms;
  start(options);
  const auto& sim = simulate(sim_specs({DeviceType::Tx, DeviceType::Rx, DeviceType::Rp}));
  std::vector<tcp::endpoint> addrs;
  for (auto& u : sim.units()) addrs.push_back(u.address);
  addrs.push_back(local(closed_port()));  // one that keeps failing
  std::mt19937 random(7);
  for (int cycle = 0; cycle < 60; ++cycle) {
    for (auto& a : addrs) {
      host->note("add", endpoint_text(a));
      manager->add(a, false, std::nullopt, std::string("kept"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 25));
    for (auto& a : addrs) manager->remove(endpoint_text(a));
  }
  // Time for any stray task to show itself.
  std::this_thread::sleep_for(500ms);
  std::map<std::string, bool> present;
  std::size_t removals = 0;
  for (auto& e : host->events()) {
    const auto id = e.event == "unit" ? e.payload["id"].get<std::string>() : e.payload.get<std::string>();
    if (e.event == "note:add") present[id] = true;
    if (e.event == "unit-removed") {
      EXPECT_TRUE(present[id]) << "removed twice: " << id;
      present[id] = false;
      ++removals;
    }
    if (e.event == "unit") {
      EXPECT_TRUE(present[id]) << "ghost event of " << id;
    }
  }
  EXPECT_EQ(removals, 60 * addrs.size());
  EXPECT_TRUE(manager->list().empty());
}

TEST_F(ManagerTest, DemoStartsOnceAnnouncesInIdOrderAndStopsEverything) {
  start();
  ASSERT_TRUE(manager->start_demo().has_value());
  auto ids = listed_ids();
  ASSERT_EQ(ids.size(), 7u);
  std::vector<std::string> announced;
  for (auto& e : host->events()) {
    if (e.event == "unit" && std::ranges::find(announced, e.payload["id"].get<std::string>()) == announced.end()) {
      announced.push_back(e.payload["id"].get<std::string>());
    }
  }
  EXPECT_EQ(announced, ids);
  auto demo_unit = manager->unit(ids[0]).value();
  EXPECT_TRUE(demo_unit->demo);
  EXPECT_TRUE(demo_unit->module_addr.has_value());
  EXPECT_TRUE(demo_unit->state().name.has_value());

  // A second start leaves the running demo alone.
  ASSERT_TRUE(manager->start_demo().has_value());
  EXPECT_EQ(listed_ids(), ids);

  // A unit added by hand at a demo unit's address stays when the demo stops.
  const auto real = manager->add(local(closed_port()), false, std::nullopt, std::nullopt);
  for (auto& id : ids) ASSERT_TRUE(host->wait_for_view(id, online));
  const auto before = host->events().size();
  manager->stop_demo();
  std::vector<std::string> removed;
  auto events = host->events();
  for (auto i = before; i < events.size(); ++i) {
    if (events[i].event == "unit-removed") removed.push_back(events[i].payload.get<std::string>());
  }
  EXPECT_EQ(removed, ids);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{real});
  // The simulator's listeners are gone.
  asio::io_context io;
  tcp::socket probe(io);
  boost::system::error_code ec;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    probe = tcp::socket(io);
    probe.connect(demo_unit->addr, ec);
    if (ec) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ec);
  manager->stop_demo();  // nothing left to stop
}

// A web server that accepts every connection and never answers.
class SilentServer {
 public:
  SilentServer() : acceptor_(io_, local(0)) {
    acceptor_.non_blocking(true);
    thread_ = std::thread([this] {
      while (!stop_) {
        boost::system::error_code ec;
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (!ec) kept_.push_back(std::move(s));
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> kept_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ManagerTest, WifiStatusGivesUpOnAModuleThatTakesTooLongInAll) {
  SilentServer module;
  auto options = quick_manager();
  options.unit.module_port = module.port();
  start(options);
  const auto id = manager->add(local(closed_port()), false, std::nullopt, std::nullopt);
  auto ask = [&](std::string unit) {
    std::promise<app::Answer> answered;
    asio::co_spawn(io_, app::read_wifi_status(app::CommandState{manager, nullptr, {}}, Json{{"id", unit}}, {300ms}),
                   [&](std::exception_ptr, app::Answer a) { answered.set_value(std::move(a)); });
    return answered.get_future().get();
  };
  EXPECT_EQ(ask(id).error(), "the Wi-Fi module did not answer");
  EXPECT_EQ(ask("127.0.0.1:1").error(), "unknown unit 127.0.0.1:1");
}

TEST(ModuleLogin, DemoUnitsUseTheirModulesAddressRealUnitsTheirIpAtPort80) {
  app::UnitEntry demo(local(4000), true, local(4100), "d");
  app::UnitEntry real(local(10001, "127.0.0.5"), false, std::nullopt, std::nullopt);
  auto d = app::module_client_for(demo, app::UnitSessionOptions{}).value();
  auto r = app::module_client_for(real, app::UnitSessionOptions{}).value();
  EXPECT_EQ(d.port(), 4100);
  EXPECT_EQ(r.port(), 80);
  EXPECT_EQ(r.address().to_string(), "127.0.0.5");
  EXPECT_EQ(r.user(), "admin");
}

}  // namespace
}  // namespace omvela::testing
