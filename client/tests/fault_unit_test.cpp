// A unit that misbehaves on the wire: it drips, stalls mid-message, hangs up
// mid-answer or floods the line. Each fault ends in its own clear outcome within the
// (shortened) limits, and the session either carries on or ends cleanly.
#include "client/src/lib/log.hpp"
#include "client/tests/session_fake_unit.hpp"

namespace omvela {
namespace {

using namespace omvela::testing;
using Clock = std::chrono::steady_clock;

const Bytes kTpc7 = message_bytes(msg::Tpc{7}, Protocol::V4_0);
const Bytes kTpc9 = message_bytes(msg::Tpc{9}, Protocol::V4_0);

std::string tpc_timeout(const FakeUnit& unit) {
  return fmt::format("timed out waiting for reply to {} from {}", to_hex(encode(Command(CommandKind::GetTpc))),
                     unit.text());
}

std::string error_text(const Reply& r) { return r ? std::string("(no error)") : to_string(r.error()); }

void drip(Peer& p, const Bytes& bytes, std::chrono::milliseconds gap) {
  for (auto b : bytes) {
    p.send({b});
    std::this_thread::sleep_for(gap);
  }
}

// The handshake and the answer arrive one byte per read: every message is still whole.
TEST(UnitFault, DrippedHandshakeAndAnswer) {
  FakeUnit unit([](Peer& p) {
    EXPECT_EQ(p.read(5), (Bytes{0x79, 0, 0, 0, 0}));
    drip(p, {0x7A, 0x04, 0x00, 0x01, 0x05}, 5ms);
    EXPECT_EQ(p.frame(), encode(Command(CommandKind::GetTpc)));
    drip(p, kTpc7, 5ms);
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), patient());
    CO_ASSERT(s.has_value());
    EXPECT_EQ(s->protocol(), Protocol::V4_0);
    auto r = co_await s->request(CommandKind::GetTpc);
    CO_ASSERT(r.has_value() && r->has_value());
    EXPECT_EQ(**r, UnitMessage(msg::Tpc{7}));
  });
}

// Half an answer, then nothing: the request times out on its own clock and the session
// keeps the half. When the rest comes late it completes the message (it updates the
// state but answers nobody), and the next request is answered as usual.
TEST(UnitFault, StallMidMessageThenResume) {
  Cue timed_out;
  FakeUnit unit([&](Peer& p) {
    p.handshake();
    EXPECT_EQ(p.frame(), encode(Command(CommandKind::GetTpc)));
    p.send(Bytes(kTpc7.begin(), kTpc7.begin() + 1));
    EXPECT_TRUE(timed_out.wait());
    p.send(Bytes(kTpc7.begin() + 1, kTpc7.end()));
    EXPECT_EQ(p.frame(), encode(Command(CommandKind::GetTpc)));
    p.send(kTpc9);
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    // The stall outlasts the reply wait, well short of the silence limit.
    SessionOptions o = patient();
    o.reply_timeout = kShortWait;
    o.idle_limit = 10 * o.reply_timeout;
    auto s = co_await Session::connect(unit.addr(), o);
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    auto stalled = co_await s->request(CommandKind::GetTpc);
    EXPECT_EQ(error_text(stalled), tpc_timeout(unit));
    timed_out.give();

    auto late = co_await rx.recv();
    CO_ASSERT(std::holds_alternative<SessionEvent>(late));
    EXPECT_EQ(std::get<SessionEvent>(late), (SessionEvent{SessionEvent::Message{msg::Tpc{7}}}));
    EXPECT_EQ(s->snapshot().tpc, 7);

    auto next = co_await s->request(CommandKind::GetTpc);
    CO_ASSERT(next.has_value() && next->has_value());
    EXPECT_EQ(**next, UnitMessage(msg::Tpc{9}));
  });
}

// Answers carry no request id. A unit answers a mute command after its reply wait and
// ignores the next one, which asks for the same kind of answer: the late answer is the
// first command's own. It is published like any message, but the second command, queued
// meanwhile, is not completed by it: that one times out as well.
TEST(UnitFault, LateAnswerCompletesNoLaterRequest) {
  const auto v = Protocol::V4_0;
  Cue next_queued;
  FakeUnit unit([&](Peer& p) {
    p.handshake();
    EXPECT_EQ(p.frame(), encode(Command::mute(true)));
    // Late: the first request has timed out and the second waits behind it, while the
    // line is still kept for a late answer.
    EXPECT_TRUE(next_queued.wait());
    p.send(message_bytes(msg::Mute{true}, v));
    EXPECT_EQ(p.frame(), encode(Command::mute(false)));
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    SessionOptions o = patient();
    o.reply_timeout = kShortWait;
    auto s = co_await Session::connect(unit.addr(), o);
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    auto on = co_await s->request(Command::mute(true));
    EXPECT_EQ(error_text(on), fmt::format("timed out waiting for reply to {} from {}", to_hex(encode(Command::mute(true))),
                                          unit.text()));
    auto started = co_await start(s->request(Command::mute(false)));
    co_await let_started_tasks_run();
    next_queued.give();
    auto off = co_await result_of(started);
    EXPECT_EQ(error_text(off), fmt::format("timed out waiting for reply to {} from {}",
                                           to_hex(encode(Command::mute(false))), unit.text()));
    auto late = co_await rx.recv();
    CO_ASSERT(std::holds_alternative<SessionEvent>(late));
    EXPECT_EQ(std::get<SessionEvent>(late), (SessionEvent{SessionEvent::Message{msg::Mute{true}}}));
  });
}

// The unit goes quiet for good, part-way through a message or after hanging up
// mid-answer: the waiting request gets the session's end reason, nothing half-read is
// published, and later requests are refused at once.
TEST(UnitFault, EndsMidMessage) {
  struct Case {
    const char* name;
    bool hang_up;  // else: stays connected and silent
    std::string reason;
  };
  const Case cases[] = {
      {"hangs up mid-answer", true, "closed by the unit"},
      {"stalls for good", false, "nothing received from the unit for too long"},
  };
  for (const auto& c : cases) {
    FakeUnit unit([&](Peer& p) {
      p.handshake();
      EXPECT_TRUE(p.frame());
      p.send(Bytes(kTpc7.begin(), kTpc7.end() - 1));
      if (c.hang_up) {
        p.close();
      } else {
        EXPECT_TRUE(p.closed_by_client()) << c.name;
      }
    });
    run([&]() -> awaitable<void> {
      // Only the silence limit may end the stalled line, long before the reply limit;
      // the unit that hangs up is given no silence limit to race its close.
      SessionOptions o = patient();
      o.reply_timeout = 60s;
      if (!c.hang_up) o.idle_limit = kShortWait;
      auto s = co_await Session::connect(unit.addr(), o);
      CO_ASSERT(s.has_value());
      auto rx = s->subscribe();
      auto r = co_await s->request(CommandKind::GetTpc);
      EXPECT_EQ(error_text(r), "connection closed: " + c.reason) << c.name;
      auto events = co_await events_until_closed(rx);
      EXPECT_EQ(events, (std::vector<SessionEvent>{{SessionEvent::Closed{c.reason}}})) << c.name;
      EXPECT_EQ(error_text(co_await s->request(CommandKind::GetTpc)), "connection closed: session has ended");
    });
  }
}

// A megabyte of bytes no message starts with, in reads of every size: each read is
// dropped as unrecognised and answers nothing, the receive buffer never keeps it, and
// once the flood is over the unit is heard again.
TEST(UnitFault, GarbageFloodIsDroppedAndTheSessionGoesOn) {
  log::Capture quiet(log::Filter::at(log::Level::Error));  // its few warnings stay out of the output
  constexpr std::size_t kFlood = 1 << 20;
  FakeUnit unit([&](Peer& p) {
    p.handshake();
    EXPECT_EQ(p.frame(), encode(Command(CommandKind::GetTpc)));
    p.send(Bytes(kFlood, 0x7F));
    EXPECT_EQ(p.frame(), encode(Command(CommandKind::GetTpc)));
    p.send(kTpc9);
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    SessionOptions o = patient();
    o.reply_timeout = kShortWait;
    auto s = co_await Session::connect(unit.addr(), o);
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    auto flooded = co_await s->request(CommandKind::GetTpc);
    EXPECT_EQ(error_text(flooded), tpc_timeout(unit));
    auto after = co_await s->request(CommandKind::GetTpc);
    CO_ASSERT(after.has_value() && after->has_value());
    EXPECT_EQ(**after, UnitMessage(msg::Tpc{9}));

    // Every flooded byte was published once, or counted as missed by a slow subscriber.
    std::size_t seen = 0;
    bool lagged = false;
    for (;;) {
      auto item = rx.try_recv();
      if (auto* ev = std::get_if<SessionEvent>(&item)) {
        if (auto* u = std::get_if<SessionEvent::Unrecognised>(&ev->value)) seen += u->bytes.size();
        continue;
      }
      if (std::holds_alternative<async::Lagged>(item)) {
        lagged = true;
        continue;
      }
      break;
    }
    EXPECT_TRUE(lagged || seen == kFlood) << seen;
    EXPECT_LE(seen, kFlood);
  });
}

// A unit that streams bytes of no known message for seconds: at the default level the
// log gets a few short lines, not one with every byte per read, and a unit beside it
// answers as ever.
TEST(UnitFault, FloodingUnitLogsLittleAndTheOthersAnswerOn) {
  log::Capture warnings(log::Filter::at(log::Level::Warn));
  constexpr auto kFloodFor = 3s;
  std::atomic<bool> flooding = true;
  FakeUnit flood([&](Peer& p) {
    p.handshake();
    const Bytes chunk(64 * 1024, 0x7F);
    for (auto until = Clock::now() + kFloodFor; Clock::now() < until;) p.send(chunk);
    flooding = false;
    p.closed_by_client(10s);
  });
  FakeUnit calm([&](Peer& p) {
    p.handshake();
    while (auto f = p.frame(10s)) p.send(kTpc7);
  });
  run([&]() -> awaitable<void> {
    auto noisy = co_await Session::connect(flood.addr(), patient());
    CO_ASSERT(noisy.has_value());
    auto s = co_await Session::connect(calm.addr(), patient());
    CO_ASSERT(s.has_value());
    // Asked at least once, however late a loaded machine gets here.
    do {
      auto r = co_await s->request(CommandKind::GetTpc);
      EXPECT_TRUE(r.has_value() && r->has_value()) << error_text(r);
      co_await sleep_for(50ms);
    } while (flooding);
  });
  std::size_t bytes = 0, about_flood = 0;
  for (const auto& line : warnings.lines()) {
    bytes += line.size();
    if (line.find(flood.text()) != std::string::npos) ++about_flood;
  }
  // Three as they come, at most one more in the flood's seconds, and one at the end
  // counting the rest.
  EXPECT_LE(about_flood, 5u);
  EXPECT_LT(bytes, 2000u);
  EXPECT_TRUE(warnings.contains("bytes)")) << "the bytes shown are cut short";
  EXPECT_TRUE(warnings.contains("more runs of unrecognised bytes were dropped without a warning"));
}

// Thousands of well-formed messages ahead of the answer: a subscriber that does not
// keep up is told how many it missed, the cached state ends at the last one, and the
// request still gets its own answer.
TEST(UnitFault, MessageFloodLagsSubscribersOnly) {
  constexpr int kFlood = 20'000;
  const UnitMessage mac = msg::LinkMac{{{2, 0, 0, 0, 0, 1}}};
  FakeUnit unit([&](Peer& p) {
    p.handshake();
    EXPECT_EQ(p.frame(), encode(Command(CommandKind::GetLinkMac)));
    Bytes burst;
    auto add = [&](const UnitMessage& m) {
      auto b = message_bytes(m, Protocol::V4_0);
      burst.insert(burst.end(), b.begin(), b.end());
    };
    for (int i = 0; i < kFlood; ++i) add(msg::Tpc{static_cast<std::int16_t>(i % 20)});
    add(msg::Tpc{3});
    add(mac);
    p.send(burst);
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    // Nothing here runs out: the wait only has to cover taking in twenty thousand
    // messages, however slowly a loaded machine does it.
    SessionOptions o = patient();
    o.reply_timeout = 60s;
    auto s = co_await Session::connect(unit.addr(), o);
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    auto r = co_await s->request(CommandKind::GetLinkMac);
    CO_ASSERT(r.has_value() && r->has_value());
    EXPECT_EQ(**r, mac);
    EXPECT_EQ(s->snapshot().tpc, 3);
    auto first = rx.try_recv();
    CO_ASSERT(std::holds_alternative<async::Lagged>(first));
    EXPECT_GT(std::get<async::Lagged>(first).missed, 0u);
  });
}

}  // namespace
}  // namespace omvela
