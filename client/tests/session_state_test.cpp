// The session's cached unit state: what each message changes, the standard status
// read, change waits, and the session's real clocks.
#include "client/src/lib/log.hpp"
#include "client/tests/session_fake_unit.hpp"

// The tables name only the fields a case sets; the rest are meant to stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace omvela {
namespace {

using namespace omvela::testing;

Status a_status(DeviceType type, LinkState link, std::optional<Delay> delay) {
  Status st;
  st.channel = 149;
  st.device_type = type;
  st.link = link;
  st.battery = Battery{Power::of_percent(80), false};
  st.delay = delay;
  return st;
}

TEST(SessionState, EachMessageChangesItsFields) {
  const Delay d1{4800, true}, d2{960, false};
  const Status with_delay = a_status(DeviceType::Rx, LinkState::Linked, d1);
  const Status without_delay = a_status(DeviceType::Rx, LinkState::Linked, std::nullopt);
  const LinkMac mac{{0x00, 0x80, 0xA3, 1, 2, 3}};
  struct Case {
    const char* name;
    UnitState before;
    UnitMessage message;
    bool unlink;
    std::function<void(UnitState&)> change;  // applied to `before` gives the expected state
  };
  const Case cases[] = {
      {"channel without a status changes nothing", {}, msg::Channel{36}, false, [](UnitState&) {}},
      {"channel with a status", {.status = with_delay}, msg::Channel{36}, false,
       [](UnitState& s) { s.status->channel = 36; }},
      {"a status brings its delay", {.delay = d2}, msg::Ready{with_delay}, false,
       [&](UnitState& s) { s.status = with_delay; s.delay = d1; }},
      {"a status without delay keeps the delay", {.delay = d2}, msg::Ready{without_delay}, false,
       [&](UnitState& s) { s.status = without_delay; }},
      {"delay where the status has none", {.status = without_delay}, msg::Delay{d2}, false,
       [&](UnitState& s) { s.delay = d2; }},
      {"delay where the status has one", {.status = with_delay, .delay = d1}, msg::Delay{d2}, false,
       [&](UnitState& s) { s.delay = d2; s.status->delay = d2; }},
      {"battery without temperature keeps it", {.status = with_delay, .temperature = 31},
       msg::Battery{Battery{Power::external(), true}, std::nullopt}, false,
       [](UnitState& s) { s.status->battery = Battery{Power::external(), true}; }},
      {"battery with temperature, no status", {}, msg::Battery{Battery{Power::of_percent(5), false}, 44}, false,
       [](UnitState& s) { s.temperature = 44; }},
      {"link state only changes a status", {}, msg::LinkStatus{LinkState::Linking}, false, [](UnitState&) {}},
      {"settings of a status", {.status = without_delay}, msg::Zone{Zone::Canada}, false,
       [](UnitState& s) { s.status->zone = Zone::Canada; }},
      {"tpc, signal and mac stand alone", {}, msg::Tpc{-3}, false, [](UnitState& s) { s.tpc = -3; }},
      {"signal", {}, msg::Signal{{40, Loss::None}, {12, Loss::High}}, false,
       [](UnitState& s) { s.signal = SignalPair{{40, Loss::None}, {12, Loss::High}}; }},
      {"answered unlink clears the link at once",
       {.status = with_delay, .signal = SignalPair{}, .link_mac = mac}, msg::LinkStatus{LinkState::Linked}, true,
       [](UnitState& s) { s.link_mac = LinkMac{}; s.signal.reset(); }},
      {"unknown messages change nothing", {.tpc = 1}, msg::Other{{0x44, 1}}, false, [](UnitState&) {}},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    auto [writer, reader] = async::make_state_cell<UnitState>(io.get_executor(), c.before);
    apply_message(writer, c.message, c.unlink);
    UnitState want = c.before;
    c.change(want);
    EXPECT_EQ(reader.get(), want) << c.name;
  }
}

// A unit that answers every command as the scripted status says, and notes what it got,
// until the client hangs up.
void answer_all(Peer& p, Protocol v, const Status& st, std::vector<CommandKind>& got, CommandKind silent_on) {
  for (;;) {
    auto f = p.frame();
    if (!f) return;
    auto cmd = decode_command(*f);
    if (!cmd) continue;
    got.push_back(cmd->kind);
    if (cmd->kind == silent_on) continue;
    using K = CommandKind;
    switch (cmd->kind) {
      case K::GetReady: p.send(status_bytes(st, v)); break;
      case K::GetTpc: p.send(message_bytes(msg::Tpc{4}, v)); break;
      case K::GetRxAttenuator: p.send(message_bytes(msg::RxAttenuator{true}, v)); break;
      case K::GetDelay: p.send(message_bytes(msg::Delay{Delay{480, true}}, v)); break;
      case K::GetSignal: p.send(message_bytes(msg::Signal{{30, Loss::None}, {0, Loss::None}}, v)); break;
      case K::GetLinkMac: p.send(message_bytes(msg::LinkMac{LinkMac{{1, 2, 3, 4, 5, 6}}}, v)); break;
      case K::GetBattery: p.send(message_bytes(msg::Battery{st.battery, 25}, v)); break;
      default: break;
    }
  }
}

TEST(SessionState, ReadStatusAsksForWhatTheStatusLeavesOut) {
  using K = CommandKind;
  struct Case {
    const char* name;
    Bytes hello;
    Protocol protocol;
    Status status;
    std::vector<K> sent;
    K silent_on = K::Identify;  // a follow-up the unit ignores
  };
  const Case cases[] = {
      {"V1 linked receiver with a delay", {0x7A, 1, 1, 1, 0}, Protocol::V1,
       a_status(DeviceType::Rx, LinkState::Linked, Delay{100, true}), {K::GetReady, K::GetSignal, K::GetLinkMac}},
      {"V3 transmitter", {0x7A, 3, 0, 1, 0}, Protocol::V3_0, a_status(DeviceType::Tx, LinkState::NoLink, {}),
       {K::GetReady, K::GetTpc, K::GetLinkMac, K::GetBattery}},
      // A linked unit's status record always carries its delay.
      {"V4 linked repeater", {0x7A, 4, 0, 1, 0}, Protocol::V4_0,
       a_status(DeviceType::Rp, LinkState::Linked, Delay{0, false}),
       {K::GetReady, K::GetTpc, K::GetRxAttenuator, K::GetSignal, K::GetLinkMac, K::GetBattery}},
      {"V4 receiver in linking mode, no delay", {0x7A, 4, 0, 1, 0}, Protocol::V4_0,
       a_status(DeviceType::Rx, LinkState::Linking, {}), {K::GetReady, K::GetDelay, K::GetLinkMac, K::GetBattery}},
      {"a follow-up that times out is skipped", {0x7A, 3, 0, 1, 0}, Protocol::V3_0,
       a_status(DeviceType::Tx, LinkState::NoLink, {}), {K::GetReady, K::GetTpc, K::GetLinkMac, K::GetBattery},
       K::GetTpc},
  };
  for (const auto& c : cases) {
    log::Capture logs(log::Filter::at(log::Level::Warn));
    std::vector<K> got;
    FakeUnit unit([&](Peer& p) {
      p.handshake(c.hello);
      answer_all(p, c.protocol, c.status, got, c.silent_on);
    });
    // Only a unit that ignores a follow-up lets a reply wait run out.
    SessionOptions o = patient();
    if (c.silent_on != K::Identify) o.reply_timeout = kShortWait;
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), o);
      CO_ASSERT(s.has_value());
      auto state = co_await s->read_status();
      CO_ASSERT(state.has_value());
      EXPECT_EQ(state->status->device_type, c.status.device_type) << c.name;
      EXPECT_EQ(state->link_mac, (LinkMac{{1, 2, 3, 4, 5, 6}})) << c.name;
      EXPECT_EQ(state->tpc.has_value(), c.status.device_type != DeviceType::Rx && c.silent_on != K::GetTpc) << c.name;
      EXPECT_EQ(state->temperature.has_value(), c.protocol >= Protocol::V3_0) << c.name;
    });
    EXPECT_EQ(got, c.sent) << c.name;
    if (c.silent_on == K::GetTpc) {
      EXPECT_TRUE(logs.contains(fmt::format("{}: GetTpc failed: timed out waiting for reply to 51 00 00 00 00 from {}",
                                            unit.text(), unit.text())));
    }
  }
}

TEST(SessionState, ReadStatusStopsWhenTheUnitGoes) {
  FakeUnit unit([](Peer& p) {
    p.handshake();
    p.frame();
    p.send(status_bytes(a_status(DeviceType::Tx, LinkState::NoLink, {}), Protocol::V4_0));
    p.frame();  // GetTpc: the unit leaves instead of answering
    p.close();
  });
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), patient());
    CO_ASSERT(s.has_value());
    auto state = co_await s->read_status();
    CO_ASSERT(!state.has_value());
    EXPECT_EQ(to_string(state.error()), "connection closed: closed by the unit");
    EXPECT_TRUE(s->snapshot().status);  // the last values stay
  });
}

TEST(SessionState, ChangeWaitsCoalesceAndEndWithTheSession) {
  const auto v = Protocol::V4_0;
  const LinkMac nines{{9, 9, 9, 9, 9, 9}};
  FakeUnit unit([&](Peer& p) {
    p.handshake();
    p.frame();
    // Three messages in one read: one change report, possibly two, never three waits.
    Bytes burst = message_bytes(msg::Tpc{1}, v);
    const Bytes more[] = {message_bytes(msg::Tpc{2}, v), message_bytes(msg::LinkMac{nines}, v)};
    for (const auto& m : more) burst.insert(burst.end(), m.begin(), m.end());
    p.send(burst);
    p.close();
  });
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), patient());
    CO_ASSERT(s.has_value());
    auto changes = s->changes();
    const CommandFrame get_mac = encode(Command(CommandKind::GetLinkMac));
    std::vector<std::uint8_t> mac_id{0x3D};
    auto r = co_await s->send_and_wait(get_mac, std::move(mac_id), false, false);
    CO_ASSERT(r.has_value());
    auto first = co_await Session::changed(changes);
    EXPECT_TRUE(first.has_value());
    EXPECT_EQ(s->snapshot().tpc, 2);
    EXPECT_EQ(s->snapshot().link_mac, nines);
    auto end = co_await Session::changed(changes);
    CO_ASSERT(!end.has_value());
    EXPECT_EQ(to_string(end.error()), "connection closed: session has ended");
  });
}

// The standard clocks: a reply waits 3 s, and the unanswered request then keeps the line
// 3 s more for a late answer; the line is polled 5 s after its last write, here once that
// wait is over; and a unit that sends nothing is dropped 15 s after its last byte. Each
// clock may run two seconds late on a loaded machine; one off by a whole wait of its own
// (the reply's, the poll's) still fails.
TEST(SessionState, RealTimings) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point poll_seen{};
  FakeUnit unit([&](Peer& p) {
    p.handshake();
    p.frame();  // GetReady, never answered
    auto poll = p.frame(10s);
    poll_seen = Clock::now();
    EXPECT_EQ(poll, encode(Command(CommandKind::GetBattery)));
    p.closed_by_client(15s);
  });
  run([&]() -> awaitable<void> {
    const auto t0 = Clock::now();
    auto s = co_await Session::connect(unit.addr(), SessionOptions::standard());
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    auto ready = co_await s->request(CommandKind::GetReady);
    const auto timed_out = Clock::now() - t0;
    EXPECT_FALSE(ready.has_value());
    EXPECT_GE(timed_out, 2900ms);
    EXPECT_LT(timed_out, 5s);
    auto events = co_await events_until_closed(rx);
    const auto ended = Clock::now() - t0;
    CO_ASSERT(!events.empty());
    EXPECT_EQ(events.back(), (SessionEvent{SessionEvent::Closed{"nothing received from the unit for too long"}}));
    EXPECT_GE(ended, 14900ms);
    EXPECT_LT(ended, 17900ms);
    EXPECT_GE(poll_seen - t0, 5900ms);
    EXPECT_LT(poll_seen - t0, 8s);
  });
}

}  // namespace
}  // namespace omvela
