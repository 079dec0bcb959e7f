// Linking simulated units over real sessions, on a runtime of several threads.
#include "client/src/lib/log.hpp"
#include "client/src/link/link.hpp"
#include "client/tests/session_fake_unit.hpp"
#include "client/src/sim/simulator.hpp"

#include <gmock/gmock.h>

namespace omvela {
namespace {

using namespace omvela::testing;
using sim::SimLink;
using sim::SimUnitSpec;
using sim::unit_mac;

SimUnitSpec unit(DeviceType kind, SimLink link = SimLink::unlinked()) {
  SimUnitSpec s;
  s.kind = kind;
  s.link = link;
  s.address = {asio::ip::make_address("127.0.0.1"), 0};
  return s;
}

sim::SimOptions fast() {
  sim::SimOptions o;
  o.link_delay = 50ms;
  return o;
}

awaitable<std::vector<Session>> open_all(const sim::Simulator& sim) {
  std::vector<Session> out;
  for (const auto& u : sim.units()) {
    auto s = co_await Session::connect(u.address, patient());
    if (!s) throw std::runtime_error(to_string(s.error()));
    out.push_back(std::move(*s));
  }
  co_return out;
}

TEST(LinkSim, LinksNewAlreadyLinkedAndElsewhereLinkedUnits) {
  log::Capture capture(*log::Filter::parse("omvela_client::link=info"));
  run([&]() -> awaitable<void> {
    // 0 TX, 1 RX unlinked, 2 RX linked to 0, 3 RP linked to the other TX 4, 4 TX.
    std::vector<SimUnitSpec> specs;
    specs.push_back(unit(DeviceType::Tx));
    specs.push_back(unit(DeviceType::Rx));
    specs.push_back(unit(DeviceType::Rx, SimLink::to(0)));
    specs.push_back(unit(DeviceType::Rp, SimLink::to(4)));
    specs.push_back(unit(DeviceType::Tx));
    auto sim = sim::Simulator::start(co_await asio::this_coro::executor, specs, fast());
    CO_ASSERT(sim.has_value());
    auto s = co_await open_all(*sim);
    std::vector<Session> receivers(s.begin() + 1, s.begin() + 4);
    // Linked long before the limit, however slowly a loaded machine runs the units.
    auto links = co_await link_to_transmitter(s[0], receivers, 30s, LinkOptions{100ms});
    CO_ASSERT(links.has_value());
    EXPECT_THAT(*links, ::testing::ElementsAre(ReceiverLink{s[1].addr(), true}, ReceiverLink{s[2].addr(), true},
                                               ReceiverLink{s[3].addr(), true}));
    for (int i : {1, 2, 3}) {
      auto state = co_await s[i].read_status();
      CO_ASSERT(state.has_value() && state->status.has_value());
      EXPECT_EQ(state->status->link, LinkState::Linked) << i;
      EXPECT_EQ(state->link_mac, LinkMac{unit_mac(0)}) << i;
    }
    // Out of linking mode again, and linked now that receivers hold its address.
    auto tx = co_await s[0].read_status();
    CO_ASSERT(tx.has_value() && tx->status.has_value());
    EXPECT_EQ(tx->status->link, LinkState::Linked);
  });
  EXPECT_TRUE(capture.contains("already linked to 02:4F:4D:56:00:01"));
  EXPECT_EQ(std::ranges::count_if(capture.lines(), [](const std::string& l) { return l.ends_with(": entering linking mode"); }),
            3);  // the transmitter, unit 1 and unit 3
}

TEST(LinkSim, ReceiverTakenByAnotherTransmitterDoesNotCount) {
  // Units link to the first transmitter they find in linking mode; with transmitter
  // 0 already waiting, a receiver meant for transmitter 1 ends up with 0.
  log::Capture capture(*log::Filter::parse("omvela_client::link=warn"));
  run([&]() -> awaitable<void> {
    std::vector<SimUnitSpec> specs;
    specs.push_back(unit(DeviceType::Tx));
    specs.push_back(unit(DeviceType::Tx));
    specs.push_back(unit(DeviceType::Rx));
    auto sim = sim::Simulator::start(co_await asio::this_coro::executor, specs, fast());
    CO_ASSERT(sim.has_value());
    auto s = co_await open_all(*sim);
    CO_ASSERT((co_await set_linking_mode(s[0], true)).has_value());
    std::vector<Session> receivers(s.begin() + 2, s.end());
    // The run lasts its whole limit; the receiver must link to transmitter 0 within it,
    // before it is taken out of linking mode, which takes the simulator 50 ms.
    auto links = co_await link_to_transmitter(s[1], receivers, 2s, LinkOptions{100ms});
    CO_ASSERT(links.has_value());
    EXPECT_THAT(*links, ::testing::ElementsAre(ReceiverLink{s[2].addr(), false}));
    auto rx = co_await s[2].read_status();
    CO_ASSERT(rx.has_value() && rx->status.has_value());
    EXPECT_EQ(rx->link_mac, LinkMac{unit_mac(0)});
    EXPECT_EQ(rx->status->link, LinkState::Linked);
    CO_ASSERT((co_await set_linking_mode(s[0], false)).has_value());
  });
  EXPECT_TRUE(capture.contains(": did not link in time; leaving linking mode"));
}

}  // namespace
}  // namespace omvela
