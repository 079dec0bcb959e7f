// The operations both faces run on a unit: opening its session from a typed address,
// Quenzo mode, the setting checks, the module login and the name read.
#include "client/tests/session_fake_unit.hpp"
#include "client/tests/closed_port.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/tests/status_fixture.hpp"
#include "client/src/unit/connect.hpp"
#include "client/src/unit/login.hpp"
#include "client/src/unit/name.hpp"
#include "client/src/unit/quenzo.hpp"
#include "client/src/unit/request_checked.hpp"
#include "client/src/unit/setting.hpp"

#include <fmt/format.h>

namespace omvela::unit {
namespace {

using namespace omvela::testing;


// Gives one loopback spec for each kind, in the order given, so a test can find its unit by index.
// Ports are 0 and chosen at start, which means that real addresses must be read from the
// simulator. With web set, each unit also gets a web endpoint, again on a port chosen at start.
std::vector<sim::SimUnitSpec> local_specs(std::vector<DeviceType> kinds, bool web = false) {
  auto specs = sim::console_unit_specs(asio::ip::make_address("127.0.0.1"), 0, kinds, Protocol::V4_0).value();
  for (auto& s : specs) {
    s.address.port(0);
    if (web) s.web = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
  }
  return specs;
}

// Covers the two ways to fail before a session exists: text that does not parse (300 is too large
// for an address byte) and a port that refuses the connection.
TEST(UnitConnect, ConnectUnitWordsItsFailures) {
  run([&]() -> awaitable<void> {
    auto bad = co_await connect_unit("10.0.0.300", std::nullopt);
    CO_ASSERT(!bad.has_value());
    EXPECT_EQ(bad.error().full(), "\"10.0.0.300\" is not an IP address (or IP:PORT)");

    const auto port = closed_port();
    auto refused = co_await connect_unit(fmt::format("127.0.0.1:{}", port), std::nullopt);
    CO_ASSERT(!refused.has_value());
    const auto& chain = refused.error().chain();
    // The size is checked before indexing. The chain runs from the outside in: what was being done
    // first, then its cause.
    CO_ASSERT(chain.size() == 2u);
    EXPECT_EQ(chain[0], fmt::format("connecting to 127.0.0.1:{}", port));
    EXPECT_EQ(chain[1], "I/O error: Connection refused");
  });
}

// The simulated receiver starts with Quenzo off; a toggle restarts it, so the change
// is read back over a new session.
TEST(UnitQuenzo, TogglesOnlyWhenTheModeMustChange) {
  run([&]() -> awaitable<void> {
    sim::SimOptions fast;
    fast.restart_delay = 20ms;
    // The receiver is the second spec, hence units().at(1) below.
    auto specs = local_specs({DeviceType::Tx, DeviceType::Rx});
    auto sim = co_await sim::Simulator::start(specs, fast);
    CO_ASSERT(sim.has_value());
    const auto addr = sim->units().at(1).address;
    {
      // The inner scope destroys this session before the next one is opened to the same unit.
      auto s = co_await Session::connect(addr, patient());
      CO_ASSERT(s.has_value());
      // Asking for the mode that the unit already has must send no toggle. A toggle flips whatever
      // is set, so sending one here would turn Quenzo on.
      auto same = co_await set_quenzo(*s, false);
      CO_ASSERT(same.has_value());
      EXPECT_EQ(*same, QuenzoChange::AlreadySet);
      auto toggled = co_await set_quenzo(*s, true);
      CO_ASSERT(toggled.has_value());
      EXPECT_EQ(*toggled, QuenzoChange::Toggled);
    }
    // The unit took the new mode when it answered the toggle; its listener never closed.
    auto again = co_await Session::connect(addr, patient());
    CO_ASSERT(again.has_value());
    // Asking for true once more serves as the read-back: AlreadySet is possible only if the
    // earlier toggle reached the unit.
    auto now = co_await set_quenzo(*again, true);
    CO_ASSERT(now.has_value());
    EXPECT_EQ(*now, QuenzoChange::AlreadySet);
  });
}

// Shortens the tables below. With the defaults the unit is on channel 149 without a link, so a
// case names only what it depends on.
Status unit(DeviceType kind, std::optional<Zone> zone, std::uint8_t channel = 149, LinkState link = LinkState::NoLink) {
  return testing::checked_status(kind, zone, channel, link);
}

// Runs plan_setting over a table, with no unit involved. The rows pin down which refusals force
// can override: the zone's channel plan and the TPC limits give way, while the list of channels,
// the kinds of device that have a TPC and the longest delay do not.
TEST(UnitSetting, ChecksEachSettingAgainstTheUnit) {
  struct Case {
    const char* what;
    SettingChange setting;
    Status status;
    bool force;
    // The alternative held picks the check: a Command means that the plan must succeed with it, a
    // string means that it must be refused in exactly these words.
    std::variant<Command, std::string> expect;  // the command sent, or the refusal
  };
  const auto tx_usa = unit(DeviceType::Tx, Zone::Usa);
  // On channel 40 the USA allows TPC only from -3 to 0, so a TPC of 1 passes the general range of
  // -3 to 10 and is still refused for the channel.
  const auto tx_usa_40 = unit(DeviceType::Tx, Zone::Usa, 40);
  // Channel 149 has no TPC in this zone, so even a value within the general range is refused
  // unless forced.
  const auto tx_eu = unit(DeviceType::Tx, Zone::EuropeUnlicensed);
  // Without a zone there is no plan to look up: channel 36 passes here though the USA refuses it,
  // and TPC is held to the general range alone.
  const auto tx_plain = unit(DeviceType::Tx, std::nullopt, 36);  // protocol 1: no zone
  const auto rx = unit(DeviceType::Rx, Zone::Usa);
  const auto rp = unit(DeviceType::Rp, Zone::Canada, 149);
  const std::string not_a_channel = "channel 52 is not one of [36, 40, 44, 48, 149, 153, 157, 161, 165]";
  // The rows sit on the edges of each rule: TPC -3 and 10 pass while -4 and 11 fail, and a delay
  // of 144000 samples passes while 144001 fails. The limit of 3000 ms is 144000 samples, that is
  // 48 samples to the millisecond.
  const Case cases[] = {
      {"channel outside the nine", change::Channel{52}, tx_usa, false, not_a_channel},
      {"--force does not make a channel", change::Channel{52}, tx_usa, true, not_a_channel},
      {"channel the zone forbids", change::Channel{36}, tx_usa, false,
       std::string("channel 36 is not allowed in zone USA (use --force to send it anyway)")},
      {"forced past the plan", change::Channel{36}, tx_usa, true, Command::set_channel(36)},
      {"Europe forbids the low band", change::Channel{48}, tx_eu, false,
       std::string("channel 48 is not allowed in zone Europe (unlicensed) (use --force to send it anyway)")},
      {"no zone, no plan check", change::Channel{36}, tx_plain, false, Command::set_channel(36)},
      {"allowed channel", change::Channel{165}, tx_usa, false, Command::set_channel(165)},

      {"receivers have no TPC", change::Tpc{5}, rx, false, std::string("only transmitters and repeaters have a TPC setting")},
      {"not even forced", change::Tpc{5}, rx, true, std::string("only transmitters and repeaters have a TPC setting")},
      {"above the range", change::Tpc{11}, tx_plain, false, std::string("TPC must be between -3 and 10")},
      {"below the range", change::Tpc{-4}, tx_usa, false, std::string("TPC must be between -3 and 10")},
      {"forced past range and plan", change::Tpc{11}, tx_usa_40, true, Command::set_tpc(11)},
      {"range ends included", change::Tpc{-3}, tx_usa, false, Command::set_tpc(-3)},
      {"no zone: only the range", change::Tpc{10}, tx_plain, false, Command::set_tpc(10)},
      {"current channel's range", change::Tpc{1}, tx_usa_40, false, std::string("channel 40 in zone USA allows TPC -3..0")},
      {"inside the channel's range", change::Tpc{0}, tx_usa_40, false, Command::set_tpc(0)},
      {"channel without TPC", change::Tpc{2}, tx_eu, false,
       std::string("TPC is not available on channel 149 in zone Europe (unlicensed)")},
      {"forced onto a channel without TPC", change::Tpc{2}, tx_eu, true, Command::set_tpc(2)},
      {"repeaters have TPC", change::Tpc{4}, rp, false, Command::set_tpc(4)},

      {"longest delay", change::Delay{kMaxDelaySamples}, rx, false, Command::set_delay(144000)},
      {"past the longest delay", change::Delay{kMaxDelaySamples + 1}, rx, false,
       std::string("the maximum delay is 3000 ms")},
      {"--force does not lengthen it", change::Delay{kMaxDelaySamples + 1}, rx, true,
       std::string("the maximum delay is 3000 ms")},
      {"delay switched", change::DelayActive{true}, rx, false, Command::set_delay_active(true)},
      {"mute", change::Mute{true}, rx, false, Command::mute(true)},
      {"zone", change::SetZone{Zone::EuropeLicensed}, tx_usa, false, Command::set_zone(Zone::EuropeLicensed)},
      {"attenuator", change::RxAttenuator{false}, rx, false, Command::set_rx_attenuator(false)},
      {"auto reboot", change::AutoReboot{true}, rx, false, Command::set_auto_reboot(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = plan_setting(c.setting, c.status, c.force);
    if (const auto* command = std::get_if<Command>(&c.expect)) {
      // ASSERT leaves the whole test at the first bad row, which keeps the next line from reading
      // a plan that is not there. The streamed error is evaluated only when the check fails.
      ASSERT_TRUE(plan.has_value()) << to_string(plan.error());
      // Commands are compared through their debug text, which also makes a mismatch readable.
      EXPECT_EQ(to_debug(plan->command), to_debug(*command));
    } else {
      ASSERT_FALSE(plan.has_value()) << to_debug(plan->command);
      EXPECT_EQ(to_string(plan.error()), std::get<std::string>(c.expect));
    }
  }
}

// The note needs both a receiver or repeater and a finished link. The false rows each break one of
// the two: a receiver with no link or still linking, and a linked transmitter.
TEST(UnitSetting, LinkedReceiversAndRepeatersGetTheChannelNote) {
  struct NoteCase {
    DeviceType kind;
    LinkState link;
    bool note;
  };
  const NoteCase cases[] = {
      {DeviceType::Rx, LinkState::Linked, true},   {DeviceType::Rp, LinkState::Linked, true},
      {DeviceType::Rx, LinkState::NoLink, false},  {DeviceType::Rx, LinkState::Linking, false},
      {DeviceType::Tx, LinkState::Linked, false},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(to_string(c.kind) + " " + to_string(c.link));
    // Channel 153 is allowed in the USA, so the plan succeeds without force and only the note can
    // differ between rows.
    const auto plan = plan_setting(change::Channel{153}, unit(c.kind, Zone::Usa, 149, c.link), false);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->linked_note, c.note);
    // The note goes along with the plan and does not alter the command.
    EXPECT_EQ(to_debug(plan->command), to_debug(Command::set_channel(153)));
  }
}

// A setting's answer reports the value the unit now has: another one is no success.
TEST(UnitSetting, AnAnswerThatReportsAnotherValueIsNoSuccess) {
  struct Case {
    Command sent;
    UnitMessage answer;
    // The expected complaint; nullopt stands both for an answer that agrees and for one that says
    // nothing about the value sent.
    std::optional<std::string> error;
  };
  // 4800 samples, switched off. In the rows that send set_delay_active only the switch is
  // compared, so the count does not matter there.
  const Delay off{4800, false};
  Status delay_on = checked_status(DeviceType::Rx, Zone::Usa);
  // The fixture leaves the delay unset, so it is filled in here. The rows that use the plain
  // fixture rely on it being absent.
  delay_on.delay = Delay{4800, true};
  // For example, set_tpc(7) answered by TPC 10 yields "the unit reports TPC 10". The complaint
  // names the value reported, not the one asked for. Zones without a name are compared by number,
  // so zone 7 answered by zone 7 agrees.
  const Case cases[] = {
      {Command::mute(false), msg::Mute{false}, std::nullopt},
      {Command::mute(false), msg::Mute{true}, "the unit reports mute on"},
      {Command::set_channel(153), msg::Channel{149}, "the unit reports channel 149"},
      {Command::set_tpc(-3), msg::Tpc{-3}, std::nullopt},
      {Command::set_tpc(7), msg::Tpc{10}, "the unit reports TPC 10"},
      {Command::set_zone(Zone::Usa), msg::Zone{Zone::EuropeUnlicensed}, "the unit reports zone Europe (unlicensed)"},
      {Command::set_zone(Zone::Usa), msg::Zone{Zone::other(7)}, "the unit reports zone 7"},
      {Command::set_zone(Zone::other(7)), msg::Zone{Zone::other(7)}, std::nullopt},
      {Command::set_rx_attenuator(true), msg::RxAttenuator{false}, "the unit reports RX attenuator off"},
      {Command::set_auto_reboot(false), msg::AutoReboot{true}, "the unit reports auto reboot on"},
      {Command::set_delay_active(true), msg::Delay{off}, "the unit reports delay off"},
      {Command::set_delay_active(false), msg::Delay{off}, std::nullopt},
      // A status record says something of the delay only when it carries one.
      {Command::set_delay_active(false), msg::Ready{delay_on}, "the unit reports delay on"},
      {Command::set_delay_active(true), msg::Ready{checked_status(DeviceType::Rx, Zone::Usa)}, std::nullopt},
      // A status record without a delay, and the answers to reads, say nothing of a value.
      {Command::set_delay(600), msg::Ready{checked_status(DeviceType::Rx, Zone::Usa)}, std::nullopt},
      {Command(CommandKind::GetTpc), msg::Tpc{3}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reported_otherwise(c.sent, c.answer), c.error) << to_debug(c.sent) << " answered " << to_debug(c.answer);
  }
}

// The delay a unit reports after SetDelay, in its read-back or in a status record that
// carries it, is held to what the unit stores of the request: the count, up to 3000 ms.
TEST(UnitSetting, ADelayIsHeldToWhatTheUnitStoresOfIt) {
  struct Case {
    // 32 bits wide, so a row can ask for far more than the unit stores, up to the largest value
    // the type holds.
    std::uint32_t asked;
    Delay stored;
    std::optional<std::string> error;
  };
  // The count asked for is first capped at 144000 and then compared with the stored one. Asking
  // 200000 and storing 144000 agrees, while storing 200000 is reported. The milliseconds in the
  // text are samples divided by 48: 300 gives 6.25 and 601 gives 12.52. There is no tolerance, so
  // a difference of one sample is reported.
  const Case cases[] = {
      {600, {600, true}, std::nullopt},
      {600, {300, true}, "the unit reports a delay of 6.25 ms (300 samples)"},
      {300, {600, true}, "the unit reports a delay of 12.50 ms (600 samples)"},
      {600, {601, true}, "the unit reports a delay of 12.52 ms (601 samples)"},
      // The unit switches the delay on or off by itself; only the count was asked for.
      {600, {600, false}, std::nullopt},
      {0, {0, false}, std::nullopt},
      {1, {0, false}, "the unit reports a delay of 0.00 ms (0 samples) [off]"},
      {0, {1, true}, "the unit reports a delay of 0.02 ms (1 samples)"},
      // The unit stores no more than 3000 ms, whatever the request.
      {144000, {144000, true}, std::nullopt},
      {200000, {144000, true}, std::nullopt},
      {4294967295, {144000, true}, std::nullopt},
      {200000, {200000, true}, "the unit reports a delay of 4166.67 ms (200000 samples)"},
      {144000, {143999, true}, "the unit reports a delay of 2999.98 ms (143999 samples)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("asked {}, stored {}", c.asked, to_string(c.stored)));
    Status status = checked_status(DeviceType::Rx, Zone::Usa, 149, LinkState::Linked);
    status.delay = c.stored;
    // Each row is checked twice, as a delay read-back and inside a status record, and both must
    // give the same words.
    EXPECT_EQ(reported_otherwise(Command::set_delay(c.asked), msg::Delay{c.stored}), c.error);
    EXPECT_EQ(reported_otherwise(Command::set_delay(c.asked), msg::Ready{status}), c.error);
  }
}

// The order is the password given, then the environment, then the factory one. What decides is
// whether a value is present, not whether it has any text, so an empty password given still wins
// over the environment.
TEST(UnitLogin, ThePasswordGivenWinsThenTheEnvironmentThenTheFactoryOne) {
  EXPECT_EQ(choose_xpico_password("given", "env", "factory"), "given");
  EXPECT_EQ(choose_xpico_password(std::string(), "env", "factory"), "");  // an empty password is a choice too
  EXPECT_EQ(choose_xpico_password(std::nullopt, "env", "factory"), "env");
  EXPECT_EQ(choose_xpico_password(std::nullopt, std::nullopt, "factory"), "factory");
  const ModuleLogin login = default_module_login();
  EXPECT_EQ(login.xpico_user, "admin");
  EXPECT_EQ(login.http_port, 80);
}

// Reads the name over HTTP from the simulated unit's web endpoint, then points the same login at a
// listener that stays silent to check the time limit.
TEST(UnitName, ReadsTheModulesNameFileWithinTheLimit) {
  run([&]() -> awaitable<void> {
    auto specs = local_specs({DeviceType::Tx}, true);
    specs[0].name = "Stage left";
    auto sim = co_await sim::Simulator::start(specs);
    // The web endpoint is optional, so it is checked here before its port is read below.
    CO_ASSERT(sim.has_value() && sim->units().at(0).web.has_value());
    ModuleLogin login;
    // The default port is 80, but the simulator's was chosen at start and has to be put into the
    // login.
    login.http_port = sim->units()[0].web->port();
    auto name = co_await read_unit_name(login, asio::ip::make_address("127.0.0.1"));
    CO_ASSERT(name.has_value());
    EXPECT_EQ(*name, "Stage left");

    // A module that takes the connection and never answers costs the limit, no more.
    asio::ip::tcp::acceptor silent(co_await asio::this_coro::executor, {asio::ip::make_address("127.0.0.1"), 0});
    // Nothing calls accept on this listener. The system still completes the connection from the
    // listen queue, so the read gets past connecting and then waits for an answer that does not
    // come.
    login.http_port = silent.local_endpoint().port();
    // The limit is cut to 200 ms so that the test does not sit through the default one.
    auto none = co_await read_unit_name(login, asio::ip::make_address("127.0.0.1"), NameReadOptions{200ms});
    CO_ASSERT(!none.has_value());
    // The kind matters as well as the failure: a refused connection would also leave no name, but
    // would not show that the limit works.
    EXPECT_EQ(none.error().kind(), Error::Kind::Timeout) << to_string(none.error());
  });
}

}  // namespace
}  // namespace omvela::unit
