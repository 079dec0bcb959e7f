// The simulated units as values: their start state, each command's answer and
// effect, linking and the moving signal. The wire side is in sim_server_test.
#include "client/src/lib/log.hpp"
#include "client/src/sim/spec.hpp"
#include "client/src/sim/unit.hpp"

#include <gtest/gtest.h>

namespace omvela::sim {
namespace {

// Checks the simulated units without sockets or timers: specs become SimUnit values, and
// apply_command changes the vector in place and returns an outcome. The outcome holds answers for
// the asker, pushes for other units by index, and flags for a restart or a linking attempt that
// the caller has to carry out; the linking test does so by calling link_waiting_units itself.
// Indexes are places in the demo set, where units 1 to 3 follow transmitter 0, unit 5 follows
// transmitter 4 and unit 6 is unlinked.
std::vector<SimUnit> demo_units() {
  auto specs = demo_unit_specs();
  return build_sim_units(specs, start_links(specs));
}

// Nothing listens on port 10001 here; the specs only feed the values. value() throws if the ports
// run out, which a few units from 10001 do not reach.
std::vector<SimUnit> units_of(std::vector<DeviceType> kinds, Protocol protocol = Protocol::V4_0) {
  auto specs = console_unit_specs(boost::asio::ip::address_v4::loopback(), 10001, kinds, protocol).value();
  return build_sim_units(specs, start_links(specs));
}

// auto_signal is thrown away, so a test that needs its new value has to call apply_command itself.
// The default jitter of 0 keeps signal answers repeatable.
CommandOutcome run(std::vector<SimUnit>& units, std::size_t index, const Command& c, unsigned jitter = 0) {
  bool auto_signal = false;
  return apply_command(units, index, c, auto_signal, jitter);
}

// Drops the pushes and the restart and linking flags, but the command's effect on the units stays.
std::vector<UnitMessage> answers(std::vector<SimUnit>& units, std::size_t index, const Command& c) {
  return run(units, index, c).answers;
}

TEST(SimUnits, DemoStartState) {
  auto units = demo_units();
  ASSERT_EQ(units.size(), 7u);
  const LinkState want_link[] = {LinkState::Linked, LinkState::Linked, LinkState::Linked, LinkState::Linked,
                                 LinkState::Linked, LinkState::Linked, LinkState::NoLink};
  const int want_channel[] = {149, 149, 149, 149, 157, 157, 149};
  const Battery want_battery[] = {{Power::of_percent(88), false}, {Power::of_percent(64), true},
                                  {Power::of_percent(41), false}, {Power::external(), false},
                                  {Power::of_percent(93), false}, {Power::of_percent(14), false},
                                  {Power::of_percent(58), false}};
  const int want_tx_level[] = {44, 38, 50, 16, 47, 29, 44};
  const Version want_hmi[] = {{4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {3, 0}, {2, 0}};
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& u = units[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(u.status.link, want_link[i]);
    EXPECT_EQ(u.status.channel, want_channel[i]);
    EXPECT_EQ(u.status.battery, want_battery[i]);
    EXPECT_EQ(u.tx_level, want_tx_level[i]);
    EXPECT_EQ(u.hmi, want_hmi[i]);
    EXPECT_EQ(u.radio, (Version{1, 6}));
    EXPECT_EQ(u.mac, unit_mac(i));
    EXPECT_EQ(u.rp_level, i == 2 ? 41 : 0);
    EXPECT_EQ(u.temperature, i == 3 ? 900 : 1500);
    EXPECT_EQ(u.status.zone, Zone::EuropeUnlicensed);
    EXPECT_FALSE(u.status.delay);
  }
  EXPECT_EQ(units[1].link_mac, unit_mac(0));
  EXPECT_EQ(units[5].link_mac, unit_mac(4));
  // Unit 0 has an empty link_mac as well, although it is Linked: a transmitter's state says that
  // others follow it, and the MAC is kept on the followers' side.
  EXPECT_EQ(units[6].link_mac, Mac{});
  EXPECT_EQ(units[0].link_mac, Mac{});
}

TEST(SimUnits, StartLinks) {
  using K = DeviceType;
  auto links = [](std::vector<DeviceType> kinds) {
    auto specs = console_unit_specs(boost::asio::ip::address_v4::loopback(), 0, kinds, Protocol::V4_0).value();
    return start_links(specs);
  };
  using L = std::vector<std::optional<std::size_t>>;
  // An entry is the index of the transmitter that the unit follows; a transmitter has none.
  EXPECT_EQ(links({K::Tx, K::Rx}), (L{std::nullopt, 0}));
  // Both followers take the first transmitter, at index 1, even the receiver that stands before
  // it; the second one at index 3 gets nobody.
  EXPECT_EQ(links({K::Rx, K::Tx, K::Rp, K::Tx}), (L{1, std::nullopt, 1, std::nullopt}));
  EXPECT_EQ(links({K::Rx, K::Rx}), (L{std::nullopt, std::nullopt}));

  std::vector<SimUnitSpec> specs(3);
  specs[0].kind = K::Tx;
  specs[1].kind = K::Rx;
  specs[1].link = SimLink::to(7);  // outside the set: unlinked
  specs[2].kind = K::Rp;
  specs[2].link = SimLink::unlinked();
  EXPECT_EQ(start_links(specs), (L{std::nullopt, std::nullopt, std::nullopt}));
  auto units = build_sim_units(specs, start_links(specs));
  // The transmitter's own state is derived from the others' links, so without a follower it starts
  // unlinked.
  EXPECT_EQ(units[0].status.link, LinkState::NoLink);
}

TEST(SimUnits, ConsolePortsStopAtTheLastPort) {
  using K = DeviceType;
  auto ip = boost::asio::ip::make_address("127.0.0.1");
  auto specs = console_unit_specs(ip, 10001, std::vector{K::Tx, K::Rx}, Protocol::V2_1).value();
  EXPECT_EQ(specs[1].address.port(), 10002);
  EXPECT_EQ(specs[1].protocol, Protocol::V2_1);
  EXPECT_EQ(console_unit_specs(ip, 65535, std::vector{K::Tx}, Protocol::V4_0).value()[0].address.port(), 65535);
  // 65535 is still a port, but the next unit would need 65536, which does not fit 16 bits. The
  // call must fail instead of wrapping to 0. The message counts units from 1, so index 1 is "unit
  // 2".
  auto past = console_unit_specs(ip, 65535, std::vector{K::Tx, K::Rx}, Protocol::V4_0);
  ASSERT_FALSE(past);
  EXPECT_EQ(to_string(past.error()), "unit 2 would listen on port 65536, past the last port 65535");
}

TEST(SimUnits, ProtocolGate) {
  struct Case {
    Command command;
    Protocol protocol;
    bool answered;
  };
  const Case cases[] = {
      {CommandKind::GetMute, Protocol::V1, false},          {CommandKind::GetMute, Protocol::V2_0, true},
      {Command::mute(true), Protocol::V1, false},           {Command::set_zone(Zone::Usa), Protocol::V2_0, true},
      {CommandKind::GetRxAttenuator, Protocol::V2_0, false}, {Command::set_rx_attenuator(true), Protocol::V2_1, true},
      {CommandKind::GetAutoReboot, Protocol::V3_0, false},  {CommandKind::GetAutoReboot, Protocol::V4_0, true},
      {Command::set_auto_reboot(true), Protocol::V3_0, false}, {CommandKind::GetSignal, Protocol::V1, true},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one command's effect does not reach the next.
    auto units = units_of({DeviceType::Rx}, c.protocol);
    // A copy, since the command changes the unit in place and a reference would compare the status
    // with itself.
    auto before = units[0].status;
    auto out = run(units, 0, c.command);
    // A command newer than the unit's protocol meets silence, not an error answer, and must leave
    // the status alone.
    EXPECT_EQ(out.answers.size(), c.answered ? 1u : 0u) << to_debug(c.command) << " " << to_string(c.protocol);
    if (!c.answered) {
      EXPECT_EQ(units[0].status, before);
    }
  }
  // The version decides here, not the device type: a transmitter answers these as well.
  auto units = units_of({DeviceType::Tx}, Protocol::V2_0);
  EXPECT_EQ(answers(units, 0, CommandKind::GetMute), (std::vector<UnitMessage>{msg::Mute{false}}));
  units = units_of({DeviceType::Tx}, Protocol::V4_0);
  EXPECT_EQ(answers(units, 0, CommandKind::GetAutoReboot), (std::vector<UnitMessage>{msg::AutoReboot{false}}));
}

TEST(SimUnits, SettingsAndTheirAnswers) {
  auto units = units_of({DeviceType::Tx, DeviceType::Rx});
  using M = std::vector<UnitMessage>;

  // Far over the limit: 144000 is stored, the delay is switched on and the whole status comes back
  // in a Ready.
  auto out = answers(units, 1, Command::set_delay(16777216));
  ASSERT_EQ(out.size(), 1u);
  auto* r = std::get_if<msg::Ready>(&out[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.delay, (Delay{144000, true}));
  // Setting 0 also switches the delay off. C++ does not fix which argument is evaluated first, so
  // the lambda may read the status before or after the command; it sets the delay itself, which
  // makes both orders give the same expectation.
  EXPECT_EQ(answers(units, 1, Command::set_delay(0)), (M{[&] {
              auto s = units[1].status;
              s.delay = Delay{0, false};
              return msg::Ready{s};
            }()}));
  // The switch is separate from the length: a delay of 0 can be active when asked for this way.
  EXPECT_EQ(answers(units, 1, Command::set_delay_active(true)), (M{msg::Delay{{0, true}}}));
  EXPECT_EQ(answers(units, 1, CommandKind::GetDelay), (M{msg::Delay{{0, true}}}));

  // Code 9 is not refused but stored and echoed as an "other" zone.
  EXPECT_EQ(answers(units, 0, Command::set_zone(Zone::from_code(9))), (M{msg::Zone{Zone::other(9)}}));
  EXPECT_EQ(units[0].status.zone, Zone::other(9));

  EXPECT_EQ(answers(units, 0, Command::set_tpc(-3)), (M{msg::Tpc{-3}}));
  EXPECT_EQ(answers(units, 0, CommandKind::GetTpc), (M{msg::Tpc{-3}}));
  // TPC belongs to transmitters: the receiver stays silent to both commands and keeps its 5.
  EXPECT_EQ(answers(units, 1, Command::set_tpc(-3)), M{});
  EXPECT_EQ(answers(units, 1, CommandKind::GetTpc), M{});
  EXPECT_EQ(units[1].tpc, 5);

  EXPECT_EQ(answers(units, 0, CommandKind::GetBattery), (M{msg::Battery{{Power::of_percent(88), false}, 1500}}));
  // The transmitter's link_mac field is empty, so it answers with its own MAC. The receiver
  // answers with that of the unit it follows, which is the same here.
  EXPECT_EQ(answers(units, 0, CommandKind::GetLinkMac), (M{msg::LinkMac{LinkMac{unit_mac(0)}}}));
  EXPECT_EQ(answers(units, 1, CommandKind::GetLinkMac), (M{msg::LinkMac{LinkMac{unit_mac(0)}}}));
  EXPECT_EQ(answers(units, 1, Command::mute(true)), (M{msg::Mute{true}}));
  EXPECT_EQ(answers(units, 1, Command::set_rx_attenuator(true)), (M{msg::RxAttenuator{true}}));
  EXPECT_EQ(answers(units, 1, Command::set_auto_reboot(true)), (M{msg::AutoReboot{true}}));
  EXPECT_EQ(answers(units, 1, Command::set_channel(200)), (M{msg::Channel{200}}));  // stored unchecked

  {
    log::Capture capture;
    EXPECT_EQ(answers(units, 1, CommandKind::Identify), M{});
    EXPECT_TRUE(capture.contains("INFO omvela_client::sim: sim unit 1: *blink blink*"));
  }

  auto before = units[1].status;
  // The command only raises the flag; restarting is left to the caller. ToggleQuenzo raises it
  // too, but changes the status first, and its answer already shows the new value.
  auto reboot = run(units, 1, CommandKind::Reboot);
  EXPECT_TRUE(reboot.restart);
  EXPECT_EQ(units[1].status, before);
  auto quenzo = run(units, 1, CommandKind::ToggleQuenzo);
  EXPECT_TRUE(quenzo.restart);
  ASSERT_EQ(quenzo.answers.size(), 1u);
  EXPECT_TRUE(std::get<msg::Ready>(quenzo.answers[0]).status.quenzo);

  // The flag belongs to the caller and is passed by reference, so run() would hide it. Switching
  // it on also yields a first Signal at once.
  bool auto_signal = false;
  auto on = apply_command(units, 1, Command::set_auto_signal(true), auto_signal, 0);
  EXPECT_TRUE(auto_signal);
  EXPECT_TRUE(std::holds_alternative<msg::Signal>(on.answers.at(0)));
}

TEST(SimUnits, ChannelChangeMovesOnlyTheTransmittersLinkedUnits) {
  auto units = demo_units();
  auto out = run(units, 0, Command::set_channel(157));
  EXPECT_EQ(out.answers, (std::vector<UnitMessage>{msg::Channel{157}}));
  // Pushes go to the followers 1, 2 and 3 in index order; the asker has its answer instead.
  ASSERT_EQ(out.pushes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out.pushes[i].index, i + 1);
    EXPECT_EQ(out.pushes[i].message, UnitMessage(msg::Channel{157}));
  }
  EXPECT_EQ(units[3].status.channel, 157);
  EXPECT_EQ(units[5].status.channel, 157);  // it follows unit 4, on 157 from the start
  EXPECT_EQ(units[6].status.channel, 149);

  // A linked unit in linking mode keeps its channel; a receiver changes only itself.
  run(units, 1, CommandKind::ToggleLinking);
  // Only units 2 and 3 are moved to 36. Unit 1 still has the 157 of the first change.
  out = run(units, 0, Command::set_channel(36));
  EXPECT_EQ(out.pushes.size(), 2u);
  EXPECT_EQ(units[1].status.channel, 157);
  EXPECT_TRUE(run(units, 2, Command::set_channel(44)).pushes.empty());
  EXPECT_EQ(units[0].status.channel, 36);
}

TEST(SimUnits, Linking) {
  log::Capture capture;
  auto units = demo_units();
  using M = std::vector<UnitMessage>;

  // A transmitter does not unlink; a receiver does.
  EXPECT_EQ(answers(units, 0, CommandKind::Unlink), (M{msg::LinkStatus{LinkState::Linked}}));
  EXPECT_EQ(answers(units, 5, CommandKind::Unlink), (M{msg::LinkStatus{LinkState::NoLink}}));
  EXPECT_EQ(units[5].link_mac, Mac{});

  // In and out of linking mode: a linked receiver comes back linked to the same unit.
  auto in = run(units, 1, CommandKind::ToggleLinking);
  EXPECT_EQ(in.answers, (M{msg::LinkStatus{LinkState::Linking}}));
  EXPECT_TRUE(in.start_linking);
  auto back = run(units, 1, CommandKind::ToggleLinking);
  EXPECT_EQ(back.answers, (M{msg::LinkStatus{LinkState::Linked}}));
  EXPECT_FALSE(back.start_linking);
  EXPECT_EQ(units[1].link_mac, unit_mac(0));
  EXPECT_TRUE(capture.contains("INFO omvela_client::sim: sim unit 1: linking mode true"));
  EXPECT_TRUE(capture.contains("INFO omvela_client::sim: sim unit 1: linking mode false"));

  // Nobody to link to: the receiver waits in linking mode.
  run(units, 6, CommandKind::ToggleLinking);
  EXPECT_TRUE(link_waiting_units(units).empty());
  EXPECT_EQ(units[6].status.link, LinkState::Linking);

  // The first transmitter in linking mode takes every waiting receiver, with its channel and zone.
  run(units, 4, Command::set_zone(Zone::Usa));
  run(units, 4, CommandKind::ToggleLinking);
  // Unit 5 was unlinked above and unit 6 still waits from the step before, so two receivers are
  // ready.
  run(units, 5, CommandKind::ToggleLinking);
  auto pushes = link_waiting_units(units);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].index, 5u);
  EXPECT_EQ(pushes[1].index, 6u);
  EXPECT_EQ(pushes[1].message, UnitMessage(msg::LinkStatus{LinkState::Linked}));
  EXPECT_EQ(units[6].link_mac, unit_mac(4));
  EXPECT_EQ(units[6].status.channel, 157);
  EXPECT_EQ(units[6].status.zone, Zone::Usa);
  // The MAC ends in 05 because unit_mac(4) belongs to the fifth unit.
  EXPECT_TRUE(capture.contains("INFO omvela_client::sim: sim unit 6: linked to 02:4F:4D:56:00:05"));
  // Linking others does not end the transmitter's own linking mode, and it gets no push. It leaves
  // by its own toggle, and answers Linked because units follow it now.
  EXPECT_EQ(units[4].status.link, LinkState::Linking);
  EXPECT_EQ(answers(units, 4, CommandKind::ToggleLinking), (M{msg::LinkStatus{LinkState::Linked}}));

  // A transmitter nobody follows leaves linking mode unlinked.
  auto lone = units_of({DeviceType::Tx});
  run(lone, 0, CommandKind::ToggleLinking);
  EXPECT_EQ(answers(lone, 0, CommandKind::ToggleLinking), (M{msg::LinkStatus{LinkState::NoLink}}));
}

TEST(SimUnits, MovingSignal) {
  auto units = demo_units();
  struct Case {
    std::size_t unit;
    unsigned jitter;
    // The transmitter's signal comes first and the repeater's second; an empty half is a signal
    // not heard.
    msg::Signal want;
  };
  // The level is the unit's own plus jitter modulo 5: for unit 1, 1004 % 5 = 4 gives 38 + 4 = 42.
  // Unit 3 shows the loss at work: 16 + 0 comes with medium loss, 16 + 1 with none.
  const Case cases[] = {
      {0, 3, {}},                                                 // a transmitter hears nothing
      {6, 3, {}},                                                 // nor does an unlinked unit
      {1, 1004, {{38 + 4, Loss::None}, {}}},                      // jitter is the milliseconds modulo 5
      {2, 2, {{50 + 2, Loss::None}, {41 + 2, Loss::None}}},       // Wedge 2 hears the repeater
      {3, 0, {{16, Loss::Medium}, {}}},                           // weak and unlucky: medium loss
      {3, 1, {{17, Loss::None}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(simulated_signal(units[c.unit], c.jitter), c.want) << c.unit << " " << c.jitter;
  // 54 + 4 would be 58, so the expected 55 shows where the level is capped.
  units[2].tx_level = 54;
  EXPECT_EQ(simulated_signal(units[2], 4).tx, (Signal{55, Loss::None}));
}

}  // namespace
}  // namespace omvela::sim
