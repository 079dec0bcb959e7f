// End-to-end tests of the unit control session over loopback against a scripted
// unit that can answer, split, stall, go silent or close on cue.
#include "client/src/lib/log.hpp"
#include "client/tests/session_fake_unit.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace omvela {
namespace {

using namespace omvela::testing;

// ---------------------------------------------------------------------------------
// Opening

TEST(SessionOpen, HandshakeChoosesTheProtocol) {
  struct Case {
    std::vector<Bytes> reply;  // each element one write of the unit
    std::optional<Protocol> dialect;
    Protocol protocol;
    Version hmi, omvela;
    const char* warning;  // expected warn line, or nullptr
  };
  const Case cases[] = {
      {{{0x7A, 2, 0, 1, 5}}, {}, Protocol::V2_0, {2, 0}, {1, 5}, nullptr},
      {{{0x7A, 2, 1, 1, 5}}, {}, Protocol::V2_1, {2, 1}, {1, 5}, nullptr},
      {{{0x7A, 3, 7, 1, 5}}, {}, Protocol::V3_0, {3, 7}, {1, 5}, nullptr},
      {{{0x7A, 4, 0, 1, 5}}, {}, Protocol::V4_0, {4, 0}, {1, 5}, nullptr},
      {{{0x7A, 1, 0, 1, 0}}, {}, Protocol::V1, {1, 0}, {1, 0}, "HMI firmware 1.0 is older than the app accepted (1.1)"},
      {{{0x7A, 1, 1, 1, 0}}, {}, Protocol::V1, {1, 1}, {1, 0}, nullptr},
      {{{0x7A, 5, 0, 1, 0}}, Protocol::V4_0, Protocol::V4_0, {5, 0}, {1, 0}, "HMI firmware 5.0 is newer than the app accepted"},
      {{{0x7A, 0, 9, 1, 0}}, Protocol::V3_0, Protocol::V3_0, {0, 9}, {1, 0}, "HMI firmware 0.9 is older than the app accepted (1.1)"},
      {{{0x7A, 4, 0, 1, 5}}, Protocol::V2_0, Protocol::V2_0, {4, 0}, {1, 5}, nullptr},
      // Split over two reads; the one deadline covers both.
      {{{0x7A, 2}, {1, 1, 5}}, {}, Protocol::V2_1, {2, 1}, {1, 5}, nullptr},
  };
  for (const auto& c : cases) {
    log::Capture logs(log::Filter::at(log::Level::Warn));
    FakeUnit unit([&](Peer& p) {
      EXPECT_EQ(p.read(5), (Bytes{0x79, 0, 0, 0, 0}));
      for (const auto& part : c.reply) {
        p.send(part);
        std::this_thread::sleep_for(20ms);
      }
      p.closed_by_client();
    });
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), patient(c.dialect));
      CO_ASSERT(s.has_value());
      EXPECT_EQ(s->protocol(), c.protocol);
      EXPECT_EQ(s->hmi(), c.hmi);
      EXPECT_EQ(s->omvela(), c.omvela);
      EXPECT_EQ(s->addr(), unit.addr());
      EXPECT_FALSE(s->snapshot().status);  // nothing is read on opening
    });
    if (c.warning) {
      EXPECT_TRUE(logs.contains(c.warning)) << to_hex(c.reply[0]);
    } else {
      EXPECT_TRUE(logs.lines().empty()) << to_hex(c.reply[0]);
    }
  }
}

TEST(SessionOpen, FailuresGiveTheirErrors) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> unit;
    Error::Kind kind;
    std::string text;  // {} stands for the unit's address
  };
  const Case cases[] = {
      {"unknown firmware", [](Peer& p) { p.handshake({0x7A, 5, 0, 1, 0}); p.closed_by_client(); },
       Error::Kind::UnsupportedFirmware,
       "HMI firmware 5.0 is not one the original app supports (use --dialect to force one)"},
      {"short answer", [](Peer& p) { p.handshake({0x41, 0x42, 0x43}); p.closed_by_client(); }, Error::Kind::Proto,
       "protocol error: message too short: needed 5 bytes, got 3"},
      {"wrong id", [](Peer& p) { p.handshake({0x79, 0, 0, 0, 0}); p.closed_by_client(); }, Error::Kind::Proto,
       "protocol error: unexpected HMI version reply id 0x79 (expected 0x7A)"},
      {"silent", [](Peer& p) { p.read(5); p.closed_by_client(); }, Error::Kind::Timeout,
       "timed out waiting for {} to send its version"},
      {"closes", [](Peer& p) { p.read(5); p.close(); }, Error::Kind::Disconnected,
       "connection closed: {} closed the connection during the handshake"},
      {"closes after part", [](Peer& p) { p.handshake({0x7A, 2}); p.close(); }, Error::Kind::Disconnected,
       "connection closed: {} closed the connection during the handshake"},
  };
  for (const auto& c : cases) {
    FakeUnit unit(c.unit);
    // Only the silent unit lets the wait run out; the others answer, however late.
    SessionOptions o = patient();
    if (c.kind == Error::Kind::Timeout) o.reply_timeout = kShortWait;
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), o);
      CO_ASSERT(!s.has_value());
      EXPECT_EQ(s.error().kind(), c.kind) << c.name;
      std::string want = c.text;
      if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, unit.text());
      EXPECT_EQ(to_string(s.error()), want) << c.name;
    });
  }
}

// A listener whose accept queue is full drops the next connection request unanswered,
// so the connect hangs as it would towards a unit that is switched off.
TEST(SessionOpen, ConnectWithNoAnswerEndsAtTheConnectLimit) {
  asio::io_context io;
  asio::ip::tcp::acceptor full(io, {asio::ip::make_address_v4("127.0.0.1"), 0}, true);
  full.listen(0);
  // Plain non-blocking connects: they fill the queue without waiting for an answer.
  std::vector<int> queued;
  std::vector<pollfd> connecting;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    const auto target = full.local_endpoint();
    ::connect(queued.back(), target.data(), static_cast<socklen_t>(target.size()));
    connecting.push_back({queued.back(), POLLOUT, 0});
  }
  // The queue is full once one of them is through.
  ASSERT_GT(::poll(connecting.data(), connecting.size(), static_cast<int>(kPeerPatience.count())), 0);
  auto options = patient();
  options.connect_timeout = 300ms;
  run([&]() -> awaitable<void> {
    const auto t0 = std::chrono::steady_clock::now();
    auto s = co_await Session::connect(full.local_endpoint(), options);
    const auto took = std::chrono::steady_clock::now() - t0;
    CO_ASSERT(!s.has_value());
    EXPECT_EQ(s.error().kind(), Error::Kind::Timeout);
    EXPECT_EQ(to_string(s.error()), "timed out connecting to " + endpoint_text(full.local_endpoint()));
    EXPECT_GE(took, 300ms);
  });
  for (int fd : queued) ::close(fd);
}

TEST(SessionOpen, ExtraHandshakeBytesNeverReachTheSession) {
  log::Capture logs(log::Filter::at(log::Level::Debug));
  FakeUnit unit([](Peer& p) {
    p.handshake({0x7A, 4, 0, 1, 5, 0x7F, 0x7F, 0x7F});
    auto f = p.frame();  // GetTpc
    EXPECT_TRUE(f);
    p.send(message_bytes(msg::Tpc{7}, Protocol::V4_0));
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), patient());
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    auto r = co_await s->request(CommandKind::GetTpc);
    CO_ASSERT(r.has_value());
    EXPECT_EQ(**r, UnitMessage(msg::Tpc{7}));
    // The 7F bytes would have been published as unrecognised.
    auto first = co_await rx.recv();
    CO_ASSERT(std::holds_alternative<SessionEvent>(first));
    EXPECT_TRUE(std::holds_alternative<SessionEvent::Message>(std::get<SessionEvent>(first).value));
  });
  EXPECT_TRUE(logs.contains(unit.text() + ": ignoring 3 extra handshake bytes (the app does too)"));
}

// ---------------------------------------------------------------------------------
// Requests and the I/O task

Status receiver_status(LinkState link = LinkState::Linked, std::optional<Delay> delay = std::nullopt) {
  Status st;
  st.channel = 149;
  st.device_type = DeviceType::Rx;
  st.link = link;
  st.battery = Battery{Power::of_percent(80), false};
  st.mute = false;
  st.zone = Zone::Usa;
  st.rx_attenuator = false;
  st.auto_reboot = false;
  st.delay = delay;
  return st;
}

CommandFrame frame_of(Command c) { return encode(c); }

std::string error_text(const Reply& r) { return r ? std::string("(no error)") : to_string(r.error()); }

TEST(SessionRequest, RefusedCommandsSendNothingAndIdentifyNeedsNoAnswer) {
  FakeUnit unit([](Peer& p) {
    p.handshake({0x7A, 1, 1, 1, 0});
    // GetMute never reaches the unit; Identify does, and GetReady follows at once.
    EXPECT_EQ(p.frame(), frame_of(CommandKind::Identify));
    EXPECT_EQ(p.frame(), frame_of(CommandKind::GetReady));
    p.send(status_bytes(receiver_status(), Protocol::V1));
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), patient());
    CO_ASSERT(s.has_value());
    auto mute = co_await s->request(CommandKind::GetMute);
    EXPECT_EQ(error_text(mute), "GetMute needs HMI firmware 2.0 or later; this unit runs protocol 1");
    auto identify = co_await s->request(CommandKind::Identify);
    CO_ASSERT(identify.has_value());
    EXPECT_FALSE(identify->has_value());
    auto ready = co_await s->request(CommandKind::GetReady);
    CO_ASSERT(ready.has_value() && ready->has_value());
    EXPECT_TRUE(std::holds_alternative<msg::Ready>(**ready));
  });
}

TEST(SessionRequest, OneCommandOnTheWireAtATime) {
  FakeUnit unit([](Peer& p) {
    p.handshake();
    auto first = p.frame();
    EXPECT_TRUE(first);
    // The other request waits in the queue while this one is unanswered...
    EXPECT_FALSE(p.frame(60ms));
    p.send(message_bytes(msg::Tpc{3}, Protocol::V4_0));
    auto second = p.frame();
    EXPECT_TRUE(second);
    EXPECT_NE(first, second);
    // ...or until its reply time has run out: this one gets no answer.
    auto third = p.frame();
    EXPECT_TRUE(third);
    p.send(message_bytes(msg::LinkMac{LinkMac{{1, 2, 3, 4, 5, 6}}}, Protocol::V4_0));
    p.closed_by_client();
  });
  SessionOptions o = patient();
  o.reply_timeout = kShortWait;
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), o);
    CO_ASSERT(s.has_value());
    // Tasks started on the test's strand take their first steps in the order they were
    // started, so the link MAC request is queued third.
    auto tpc = co_await start(s->request(CommandKind::GetTpc));
    auto signal = co_await start(s->request(CommandKind::GetSignal));
    auto mac = co_await start(s->request(CommandKind::GetLinkMac));
    // Which of the first two is written first is up to the runtime.
    auto a = co_await result_of(tpc);
    auto b = co_await result_of(signal);
    auto c = co_await result_of(mac);
    const bool tpc_first = a.has_value();
    const Reply& answered = tpc_first ? a : b;
    const Reply& timed_out = tpc_first ? b : a;
    CO_ASSERT(answered.has_value() && answered->has_value());
    const Command late = tpc_first ? Command(CommandKind::GetSignal) : Command(CommandKind::GetTpc);
    EXPECT_EQ(error_text(timed_out),
              fmt::format("timed out waiting for reply to {} from {}", to_hex(frame_of(late)), unit.text()));
    CO_ASSERT(c.has_value() && c->has_value());
    EXPECT_EQ(s->snapshot().link_mac, (LinkMac{{1, 2, 3, 4, 5, 6}}));
  });
}

// Which message completes which request.
TEST(SessionRequest, OnlyAnExpectedMessageAnswers) {
  const auto v = Protocol::V4_0;
  struct Case {
    const char* name;
    Command command;
    std::vector<Bytes> unit_sends;
    std::size_t answer;  // index into unit_sends of the completing message
  };
  const Delay d{4800, true};
  const Case cases[] = {
      {"status does not answer GetBattery", CommandKind::GetBattery,
       {status_bytes(receiver_status(), v), message_bytes(msg::Battery{Battery{Power::external(), true}, 40}, v)}, 1},
      {"SetDelayActive by a status", Command::set_delay_active(true), {status_bytes(receiver_status(), v)}, 0},
      {"SetDelayActive by a delay", Command::set_delay_active(true),
       {message_bytes(msg::Tpc{1}, v), message_bytes(msg::Delay{d}, v)}, 1},
      {"SetChannel by its channel", Command::set_channel(153),
       {message_bytes(msg::LinkStatus{LinkState::Linked}, v), message_bytes(msg::Channel{153}, v)}, 1},
  };
  for (const auto& c : cases) {
    FakeUnit unit([&](Peer& p) {
      p.handshake();
      EXPECT_EQ(p.frame(), frame_of(c.command)) << c.name;
      for (const auto& m : c.unit_sends) p.send(m);
      p.closed_by_client();
    });
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), patient());
      CO_ASSERT(s.has_value());
      auto rx = s->subscribe();
      auto r = co_await s->request(c.command);
      CO_ASSERT(r.has_value() && r->has_value());
      EXPECT_EQ(**r, *decode(c.unit_sends[c.answer], v)) << c.name;
      // Everything before the answer was applied and published too, in order.
      for (std::size_t i = 0; i <= c.answer; ++i) {
        auto ev = co_await rx.recv();
        CO_ASSERT(std::holds_alternative<SessionEvent>(ev));
        auto* m = std::get_if<SessionEvent::Message>(&std::get<SessionEvent>(ev).value);
        CO_ASSERT(m);
        EXPECT_EQ(m->message, *decode(c.unit_sends[i], v)) << c.name;
      }
      if (std::string_view(c.name).starts_with("status")) {
        EXPECT_TRUE(s->snapshot().status) << c.name;
      }
    });
  }
}

TEST(SessionRequest, RestartCommands) {
  // No answer: the restart went through; and the session polls no more. Whatever it
  // still sent would come before the test lets the line go: the unit waits for that.
  {
    SessionOptions o = patient();
    o.reply_timeout = kShortWait;
    o.poll_interval = 100ms;
    FakeUnit unit([](Peer& p) {
      p.handshake();
      EXPECT_EQ(p.frame(), frame_of(CommandKind::Reboot));
      EXPECT_FALSE(p.frame());
    });
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), o);
      CO_ASSERT(s.has_value());
      auto r = co_await s->request(CommandKind::Reboot);
      CO_ASSERT(r.has_value());
      EXPECT_FALSE(r->has_value());
      // Past the wait for a late answer, by when polls would fall due again and again.
      co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(o.reply_timeout + 5 * *o.poll_interval));
    });
  }
  // The unit drops the line while the restart is pending: no message, at once, long
  // before the reply limit. A restart still queued behind an unanswered request was
  // never sent: it fails.
  {
    FakeUnit unit([](Peer& p) {
      p.handshake();
      EXPECT_EQ(p.frame(), frame_of(CommandKind::ToggleQuenzo));
      p.close();
    });
    run([&]() -> awaitable<void> {
      SessionOptions o = patient();
      o.reply_timeout = 60s;
      auto s = co_await Session::connect(unit.addr(), o);
      CO_ASSERT(s.has_value());
      auto t0 = std::chrono::steady_clock::now();
      auto r = co_await s->request(CommandKind::ToggleQuenzo);
      CO_ASSERT(r.has_value());
      EXPECT_FALSE(r->has_value());
      EXPECT_LT(std::chrono::steady_clock::now() - t0, o.reply_timeout / 2) << "ended by the close, not the limit";
    });
  }
  {
    Cue both_queued;
    FakeUnit unit([&](Peer& p) {
      p.handshake();
      EXPECT_EQ(p.frame(), frame_of(CommandKind::GetReady));
      EXPECT_TRUE(both_queued.wait());
      p.close();
    });
    run([&]() -> awaitable<void> {
      SessionOptions o = patient();
      o.reply_timeout = 60s;
      auto s = co_await Session::connect(unit.addr(), o);
      CO_ASSERT(s.has_value());
      auto ready = co_await start(s->request(CommandKind::GetReady));
      auto reboot = co_await start(s->request(CommandKind::Reboot));
      co_await let_started_tasks_run();
      both_queued.give();
      EXPECT_EQ(error_text(co_await result_of(reboot)), "connection closed: closed by the unit");
      EXPECT_EQ(error_text(co_await result_of(ready)), "connection closed: closed by the unit");
    });
  }
}

TEST(SessionRequest, SilentUnitTimesOutThenIsDropped) {
  FakeUnit unit([](Peer& p) {
    p.handshake();
    EXPECT_TRUE(p.closed_by_client());
  });
  run([&]() -> awaitable<void> {
    SessionOptions o = patient();
    o.reply_timeout = kShortWait;
    o.idle_limit = 4 * o.reply_timeout;
    auto s = co_await Session::connect(unit.addr(), o);
    CO_ASSERT(s.has_value());
    auto rx = s->subscribe();
    // Written at 0 and 2 s (an unanswered request keeps the line for a second wait, in
    // case its answer comes late); the third is still waiting, queued or on the line,
    // when the unit is dropped at 4 s. A whole reply wait lies between each of these
    // and the next thing due, so a late clock changes none of them.
    auto r1 = co_await start(s->request(CommandKind::GetReady));
    auto r2 = co_await start(s->request(CommandKind::GetTpc));
    co_await let_started_tasks_run();
    auto r3 = co_await s->request(CommandKind::GetLinkMac);
    EXPECT_EQ(error_text(co_await result_of(r1)),
              fmt::format("timed out waiting for reply to 00 00 00 00 00 from {}", unit.text()));
    EXPECT_EQ(error_text(co_await result_of(r2)),
              fmt::format("timed out waiting for reply to {} from {}", to_hex(frame_of(CommandKind::GetTpc)),
                          unit.text()));
    EXPECT_EQ(error_text(r3), "connection closed: nothing received from the unit for too long");
    auto events = co_await events_until_closed(rx);
    CO_ASSERT(events.size() == 1u);
    EXPECT_EQ(events[0], (SessionEvent{SessionEvent::Closed{"nothing received from the unit for too long"}}));
    EXPECT_EQ(error_text(co_await s->request(CommandKind::GetReady)), "connection closed: session has ended");
  });
}

TEST(SessionRequest, LastHandleGoneClosesTheSession) {
  FakeUnit unit([](Peer& p) {
    p.handshake();
    EXPECT_TRUE(p.closed_by_client());
  });
  run([&]() -> awaitable<void> {
    auto opened = co_await Session::connect(unit.addr(), patient());
    CO_ASSERT(opened.has_value());
    std::optional<Session> s = std::move(*opened);
    opened = fail(Error::other("moved away"));
    auto rx = s->subscribe();
    auto changes = s->changes();
    s.reset();
    auto events = co_await events_until_closed(rx);
    CO_ASSERT(events.size() == 1u);
    EXPECT_EQ(events[0], (SessionEvent{SessionEvent::Closed{"session closed"}}));
    auto end = co_await rx.recv();
    EXPECT_TRUE(std::holds_alternative<async::Ended>(end));
    auto changed = co_await Session::changed(changes);
    CO_ASSERT(!changed.has_value());
    EXPECT_EQ(to_string(changed.error()), "connection closed: session has ended");
  });
}

// How the bytes of a read become messages (a 2.0 unit).
TEST(SessionRequest, SplitsReadsIntoMessages) {
  const auto v = Protocol::V2_0;
  const Bytes status = status_bytes(receiver_status(), v);
  const Bytes tpc = message_bytes(msg::Tpc{5}, v);
  using Ev = SessionEvent;
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Ev> events;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Case cases[] = {
      {"half a message waits for the rest",
       {Bytes(status.begin(), status.begin() + 3), Bytes(status.begin() + 3, status.end())},
       {Ev{Ev::Message{*decode(status, v)}}}},
      {"several in one read", {cat({tpc, status})}, {Ev{Ev::Message{msg::Tpc{5}}}, Ev{Ev::Message{*decode(status, v)}}}},
      {"unknown id drops the rest of the buffer",
       {cat({tpc, {0x7F, 0x01}, tpc})},
       {Ev{Ev::Message{msg::Tpc{5}}}, Ev{Ev::Unrecognised{cat({{0x7F, 0x01}, tpc})}}}},
      {"an id of a later protocol", {cat({{0x6D, 0x01}, tpc})}, {Ev{Ev::Unrecognised{cat({{0x6D, 0x01}, tpc})}}}},
  };
  for (const auto& c : cases) {
    log::Capture logs(log::Filter::at(log::Level::Warn));
    Cue subscribed;
    FakeUnit unit([&](Peer& p) {
      p.handshake({0x7A, 2, 0, 1, 0});
      EXPECT_TRUE(subscribed.wait());
      for (const auto& r : c.reads) {
        p.send(r);
        // Most likely a read of its own; should two writes come in one read, the
        // messages are the same.
        std::this_thread::sleep_for(30ms);
      }
      p.close();
    });
    run([&]() -> awaitable<void> {
      auto s = co_await Session::connect(unit.addr(), patient());
      CO_ASSERT(s.has_value());
      auto rx = s->subscribe();
      subscribed.give();
      auto events = co_await events_until_closed(rx);
      CO_ASSERT(!events.empty());
      events.pop_back();  // Closed
      EXPECT_EQ(events, c.events) << c.name;
    });
    for (const auto& e : c.events) {
      if (auto* u = std::get_if<Ev::Unrecognised>(&e.value)) {
        EXPECT_TRUE(logs.contains(unit.text() + ": dropped unrecognised bytes " + to_hex(u->bytes))) << c.name;
      }
    }
  }
}

TEST(SessionRequest, KeepAlivePollsAQuietLine) {
  // Polls 200 ms after the last write; a unit silent for a second is dropped. An answer
  // that a loaded machine delivers late still comes well within that second.
  SessionOptions o = patient();
  o.poll_interval = 200ms;
  o.idle_limit = 1000ms;
  std::atomic<int> answered = 0;
  FakeUnit unit([&](Peer& p) {
    p.handshake();
    // A raw frame without expected answers is written and done; polls follow it.
    EXPECT_EQ(p.frame(), (CommandFrame{0x99, 0, 0, 0, 0}));
    for (int i = 0; i < 10; ++i) {  // 2 s at least: twice the silence limit, kept alive by answers
      EXPECT_EQ(p.frame(), frame_of(CommandKind::GetBattery)) << i;
      p.send(message_bytes(msg::Battery{Battery{Power::of_percent(50), false}, 20}, Protocol::V4_0));
      ++answered;
    }
    p.closed_by_client();
  });
  run([&]() -> awaitable<void> {
    auto s = co_await Session::connect(unit.addr(), o);
    CO_ASSERT(s.has_value());
    auto raw = co_await s->send_and_wait({0x99, 0, 0, 0, 0}, {}, false, false);
    CO_ASSERT(raw.has_value());
    EXPECT_FALSE(raw->has_value());
    // The line stays open until the unit has answered ten polls, however long a loaded
    // machine spaces them.
    for (auto waited = 0ms; answered < 10 && waited < 20s; waited += 20ms) co_await sleep_for(20ms);
    EXPECT_EQ(answered, 10) << "polls answered";
    EXPECT_EQ(s->snapshot().temperature, 20);
  });
}

}  // namespace
}  // namespace omvela
