// Real sessions against simulated units: what the console and the app see when
// they drive the simulator, for each protocol version.
#include "client/src/lib/log.hpp"
#include "client/tests/session_fake_unit.hpp"
#include "client/src/sim/simulator.hpp"

namespace omvela::sim {
namespace {

using namespace omvela::testing;

// Each test builds unit specs, starts a Simulator on them inside a coroutine, opens sessions to
// the units it drives and compares their answers and snapshots with fixed expectations. Sessions
// take their address from the running simulator, as the specs built here carry port 0. The
// simulator is declared ahead of the sessions, so it outlives them. The settings live in the
// simulated unit, which lets a second session check what an earlier one changed.
std::vector<SimUnitSpec> local_specs(std::vector<DeviceType> kinds, Protocol protocol) {
  auto specs = console_unit_specs(asio::ip::make_address("127.0.0.1"), 0, kinds, protocol).value();
  // Ports count up from the first, so the second unit would ask for port 1 without this; 0 lets
  // the system pick a free one.
  for (auto& s : specs) s.address.port(0);
  return specs;
}

// The tests wait for pushes and closes instead of sleeping, so these delays only set how long a
// run takes.
SimOptions fast() {
  SimOptions o;
  o.restart_delay = 50ms;
  o.link_delay = 50ms;
  return o;
}

// The simulator answers at once, but a loaded machine may run it late: patient waits.
awaitable<Session> open(const Simulator& sim, std::size_t unit, SessionOptions options = patient()) {
  auto s = co_await Session::connect(sim.units().at(unit).address, options);
  if (!s) throw std::runtime_error(to_string(s.error()));
  co_return std::move(*s);
}

// A field that a version lacks must come back empty, not with a default. At V2_0, for example,
// mute and zone are there while attenuator, temperature and auto reboot are not.
TEST(SimSession, ReadStatusPerProtocol) {
  for (auto protocol : {Protocol::V1, Protocol::V2_0, Protocol::V2_1, Protocol::V3_0, Protocol::V4_0}) {
    SCOPED_TRACE(to_string(protocol));
    log::Capture warnings(log::Filter::at(log::Level::Warn));
    run([&]() -> awaitable<void> {
      auto specs = local_specs({DeviceType::Tx, DeviceType::Rx}, protocol);
      auto sim = co_await Simulator::start(specs, fast());
      CO_ASSERT(sim.has_value());
      auto tx = co_await open(*sim, 0);
      auto rx = co_await open(*sim, 1);
      EXPECT_EQ(rx.protocol(), protocol);
      EXPECT_EQ(rx.omvela(), (Version{1, 6}));

      auto tx_state = co_await tx.read_status();
      CO_ASSERT(tx_state.has_value());
      EXPECT_EQ(tx_state->tpc, 5);
      // The expected MAC is worked out from the port the unit really got.
      const LinkMac tx_mac{port_unit_mac(sim->units()[0].address.port())};
      EXPECT_EQ(tx_state->link_mac, tx_mac);
      CO_ASSERT(tx_state->status.has_value());
      EXPECT_EQ(tx_state->status->link, LinkState::Linked);
      EXPECT_EQ(tx_state->status->battery, (Battery{Power::of_percent(88), false}));

      auto rx_state = co_await rx.read_status();
      CO_ASSERT(rx_state.has_value() && rx_state->status.has_value());
      const auto& st = *rx_state->status;
      EXPECT_EQ(st.channel, 149);
      EXPECT_EQ(st.device_type, DeviceType::Rx);
      EXPECT_EQ(st.battery, (Battery{Power::of_percent(64), true}));
      EXPECT_EQ(st.mute.has_value(), protocol >= Protocol::V2_0);
      EXPECT_EQ(st.zone, protocol >= Protocol::V2_0 ? std::optional(Zone::EuropeUnlicensed) : std::nullopt);
      EXPECT_EQ(st.rx_attenuator.has_value(), protocol >= Protocol::V2_1);
      EXPECT_EQ(st.auto_reboot.has_value(), protocol >= Protocol::V4_0);
      EXPECT_EQ(rx_state->delay, (Delay{0, false}));
      EXPECT_EQ(rx_state->link_mac, tx_mac);
      EXPECT_TRUE(rx_state->signal.has_value());
      EXPECT_EQ(rx_state->temperature, protocol >= Protocol::V3_0 ? std::optional<std::int16_t>(1500) : std::nullopt);
    });
    // The text after << is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(warnings.lines().empty()) << warnings.lines().front();
  }
}

TEST(SimSession, SettingsRefusalsAndSilence) {
  run([&]() -> awaitable<void> {
    auto specs = local_specs({DeviceType::Tx, DeviceType::Rx}, Protocol::V2_0);
    auto sim = co_await Simulator::start(specs, fast());
    CO_ASSERT(sim.has_value());
    auto tx = co_await open(*sim, 0);
    auto rx = co_await open(*sim, 1);

    auto delay = co_await rx.request(Command::set_delay(200'000));
    CO_ASSERT(delay.has_value());
    // 200'000 goes in and 144'000 is stored, switched on. The answer alone brings the snapshot up
    // to date, with no read_status before it.
    EXPECT_EQ(rx.snapshot().status->delay, (Delay{144'000, true}));

    auto zone = co_await tx.request(Command::set_zone(Zone::Usa));
    CO_ASSERT(zone.has_value());
    EXPECT_EQ(*zone, UnitMessage(msg::Zone{Zone::Usa}));

    // A 2.0 unit has no attenuator: the session refuses before sending.
    auto refused = co_await rx.request(Command::set_rx_attenuator(true));
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().kind(), Error::Kind::Unsupported);

    // A receiver never answers TPC: the session gives up at its reply deadline (a short
    // one, on a connection of its own).
    SessionOptions short_wait = patient();
    // Only the reply deadline shrinks; the other waits stay patient, so a slow machine does not
    // fail the open.
    short_wait.reply_timeout = kShortWait;
    auto rx_short = co_await open(*sim, 1, short_wait);
    auto tpc = co_await rx_short.request(Command::set_tpc(3));
    CO_ASSERT(!tpc.has_value());
    EXPECT_EQ(tpc.error().kind(), Error::Kind::Timeout);

    // A simulated unit has no answer message for Identify, yet the request must count as done.
    auto identify = co_await tx.request(CommandKind::Identify);
    EXPECT_TRUE(identify.has_value());
  });
}

TEST(SimSession, ChannelPushReachesTheReceiversSession) {
  run([&]() -> awaitable<void> {
    auto sim = co_await Simulator::start(demo_unit_specs(), fast());
    CO_ASSERT(sim.has_value());
    auto tx = co_await open(*sim, 0);
    auto rx = co_await open(*sim, 2);
    // Fills the snapshot first, as the loop below dereferences its status.
    CO_ASSERT((co_await rx.read_status()).has_value());
    // Taken before the command is sent, so the push cannot slip in ahead of it.
    auto changes = rx.changes();
    auto answer = co_await tx.request(Command::set_channel(157));
    EXPECT_EQ(answer.value(), UnitMessage(msg::Channel{157}));
    // A change may concern something else, so the snapshot is looked at again after each one, ten
    // times at most.
    for (int i = 0; i < 10 && rx.snapshot().status->channel != 157; ++i) CO_ASSERT((co_await Session::changed(changes)).has_value());
    EXPECT_EQ(rx.snapshot().status->channel, 157);
  });
}

TEST(SimSession, RestartEndsTheSessionAndTheUnitKeepsItsSettings) {
  run([&]() -> awaitable<void> {
    auto specs = local_specs({DeviceType::Tx}, Protocol::V4_0);
    auto sim = co_await Simulator::start(specs, fast());
    CO_ASSERT(sim.has_value());
    {
      // This session ends with the block, so the later one reads the settings from the unit and
      // not from an old snapshot.
      auto tx = co_await open(*sim, 0);
      CO_ASSERT((co_await tx.request(Command::mute(true))).has_value());
      // Subscribed before the toggle, because the restart it causes closes the session and the
      // test waits for that event.
      auto events = tx.subscribe();
      auto quenzo = co_await tx.request(CommandKind::ToggleQuenzo);
      CO_ASSERT(quenzo.has_value());
      auto seen = co_await events_until_closed(events);
      CO_ASSERT(!seen.empty());
      EXPECT_TRUE(std::holds_alternative<SessionEvent::Closed>(seen.back().value));
    }
    auto again = co_await open(*sim, 0);
    auto state = co_await again.read_status();
    CO_ASSERT(state.has_value());
    EXPECT_TRUE(state->status->quenzo);
    EXPECT_EQ(state->status->mute, true);
  });
}

TEST(SimSession, LinkingThroughSessions) {
  run([&]() -> awaitable<void> {
    auto specs = local_specs({DeviceType::Tx, DeviceType::Rp}, Protocol::V3_0);
    // A channel other than the usual 149, so that 44 on the repeater shows it was taken over with
    // the link.
    specs[0].channel = 44;
    specs[1].link = SimLink::unlinked();
    auto sim = co_await Simulator::start(specs, fast());
    CO_ASSERT(sim.has_value());
    auto tx = co_await open(*sim, 0);
    auto rp = co_await open(*sim, 1);
    CO_ASSERT((co_await rp.read_status()).has_value());
    EXPECT_EQ(rp.snapshot().status->link, LinkState::NoLink);
    auto changes = rp.changes();
    EXPECT_EQ((co_await tx.request(CommandKind::ToggleLinking)).value(), UnitMessage(msg::LinkStatus{LinkState::Linking}));
    // The answer still says Linking, as the link is made after link_delay; the loop below waits
    // for the push that reports it.
    EXPECT_EQ((co_await rp.request(CommandKind::ToggleLinking)).value(), UnitMessage(msg::LinkStatus{LinkState::Linking}));
    for (int i = 0; i < 10 && rp.snapshot().status->link != LinkState::Linked; ++i) {
      CO_ASSERT((co_await Session::changed(changes)).has_value());
    }
    EXPECT_EQ(rp.snapshot().status->link, LinkState::Linked);
    // The push carries only the link status, so the channel and MAC need a fresh read.
    auto state = co_await rp.read_status();
    CO_ASSERT(state.has_value());
    EXPECT_EQ(state->status->channel, 44);
    EXPECT_EQ(state->link_mac, LinkMac{sim->units()[0].mac});
    EXPECT_EQ((co_await tx.request(CommandKind::ToggleLinking)).value(), UnitMessage(msg::LinkStatus{LinkState::Linked}));
  });
}

}  // namespace
}  // namespace omvela::sim
