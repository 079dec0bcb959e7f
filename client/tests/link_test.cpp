#include "client/src/link/link.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/wire/codec.hpp"

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace omvela {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr LinkMac kTxMac{{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x01}};
constexpr LinkMac kOtherMac{{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x09}};

// How a scripted unit behaves. Counts are 1-based; 0 means never.
struct FakeSpec {
  DeviceType kind = DeviceType::Rx;
  LinkState link = LinkState::NoLink;
  LinkMac mac{};                      // a transmitter's own address; a receiver's transmitter
  std::optional<LinkMac> links_to{};  // a receiver in linking mode links to this...
  int polls_to_link = 1;              // ...at this status request after entering it
  int close_at_ready = 0;             // drops the connection at this status request
  int silent_at_toggle = 0;           // never answers this linking-mode toggle
};

// A unit on loopback that speaks protocol 4.0 and keeps just enough state to link.
class FakeUnit {
 public:
  FakeUnit(asio::io_context& io, FakeSpec spec)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}), spec_(spec), address_(acceptor_.local_endpoint()) {
    asio::co_spawn(io, serve(), asio::detached);
  }
  tcp::endpoint address() const { return address_; }
  LinkState link() const { return spec_.link; }
  int count(CommandKind kind) const { return static_cast<int>(std::ranges::count(received_, kind)); }
  const std::vector<CommandKind>& received() const { return received_; }
  void stop() {
    acceptor_.close();
    if (socket_) socket_->close();
  }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      socket_.emplace(std::move(socket));
      co_await converse(*socket_);
      socket_.reset();
    }
  }

  asio::awaitable<void> converse(tcp::socket& socket) {
    CommandFrame frame{};
    auto [hec, hn] = co_await asio::async_read(socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    const std::array<std::uint8_t, 5> hello{0x7A, 4, 0, 1, 0};
    co_await asio::async_write(socket, asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
    for (;;) {
      auto [ec, n] = co_await asio::async_read(socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto cmd = decode_command(frame);
      if (!cmd) continue;
      received_.push_back(cmd->kind);
      auto answer = handle(cmd->kind);
      if (closing_) {
        closing_ = false;
        socket.close();
        co_return;
      }
      if (!answer) continue;
      auto bytes = encode(*answer, Protocol::V4_0);
      co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    }
  }

  Status status() const {
    Status s;
    s.channel = 149;
    s.device_type = spec_.kind;
    s.link = spec_.link;
    s.battery = {Power::of_percent(80), false};
    s.mute = false;
    s.zone = Zone::Usa;
    s.rx_attenuator = false;
    s.auto_reboot = false;
    return s;
  }

  std::optional<UnitMessage> handle(CommandKind kind) {
    switch (kind) {
      case CommandKind::GetReady:
        ++readies_;
        if (readies_ == spec_.close_at_ready) {
          closing_ = true;
          return std::nullopt;
        }
        if (spec_.link == LinkState::Linking && spec_.links_to && ++polls_in_linking_ >= spec_.polls_to_link) {
          spec_.link = LinkState::Linked;
          spec_.mac = *spec_.links_to;
        }
        return msg::Ready{status()};
      case CommandKind::GetLinkMac: return msg::LinkMac{spec_.mac};
      case CommandKind::ToggleLinking:
        if (++toggles_ == spec_.silent_at_toggle) return std::nullopt;
        if (spec_.link != LinkState::Linking) {
          spec_.link = LinkState::Linking;
          polls_in_linking_ = 0;
        } else {
          spec_.link = spec_.kind != DeviceType::Tx && spec_.mac != LinkMac{} ? LinkState::Linked : LinkState::NoLink;
        }
        return msg::LinkStatus{spec_.link};
      case CommandKind::GetTpc: return msg::Tpc{0};
      case CommandKind::GetRxAttenuator: return msg::RxAttenuator{false};
      case CommandKind::GetDelay: return msg::Delay{{480, true}};
      case CommandKind::GetSignal: return msg::Signal{{40, Loss::None}, {0, Loss::None}};
      case CommandKind::GetBattery: return msg::Battery{{Power::of_percent(80), false}, std::int16_t{30}};
      default: return std::nullopt;
    }
  }

  tcp::acceptor acceptor_;
  FakeSpec spec_;
  tcp::endpoint address_;
  std::optional<tcp::socket> socket_;
  std::vector<CommandKind> received_;
  int readies_ = 0;
  int polls_in_linking_ = 0;
  int toggles_ = 0;
  bool closing_ = false;
};

// The units answer on the test's own thread, and a loaded machine may stop that thread
// for a while: replies are waited for with room to spare.
SessionOptions test_session_options() {
  SessionOptions o;
  o.connect_timeout = 5s;
  o.reply_timeout = 3s;
  o.poll_interval.reset();
  o.idle_limit.reset();
  return o;
}

// For a run where a unit's silence is the fault: its reply wait runs out after a second,
// still many times what a loaded machine takes to run the units that do answer.
SessionOptions short_wait_options() {
  SessionOptions o = test_session_options();
  o.reply_timeout = 1s;
  return o;
}

// Runs `body` with sessions to the fake units, then stops the units.
template <class Body>
void with_units(asio::io_context& io, std::vector<FakeUnit*> units, Body body,
                SessionOptions options = test_session_options()) {
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<Session> sessions;
        for (auto* u : units) {
          auto s = co_await Session::connect(u->address(), options);
          if (!s) throw std::runtime_error(to_string(s.error()));
          sessions.push_back(std::move(*s));
        }
        co_await body(std::move(sessions));
      },
      [&](std::exception_ptr e) {
        for (auto* u : units) u->stop();
        if (e) std::rethrow_exception(e);
      });
  io.run();
}

using LinkOutcome = Result<std::vector<ReceiverLink>>;

// Links units[1..] to units[0].
LinkOutcome link_all(asio::io_context& io, std::vector<FakeUnit*> units, std::chrono::milliseconds limit,
                     LinkOptions options = {20ms}, SessionOptions session = test_session_options()) {
  std::optional<LinkOutcome> out;
  with_units(
      io, units,
      [&](std::vector<Session> s) -> asio::awaitable<void> {
        Session tx = s.front();
        s.erase(s.begin());
        out = co_await link_to_transmitter(tx, std::move(s), limit, options);
      },
      session);
  return std::move(*out);
}

FakeSpec transmitter(LinkMac mac = kTxMac) { return {DeviceType::Tx, LinkState::NoLink, mac}; }
FakeSpec receiver_linking_to(LinkMac mac, int polls = 1) {
  FakeSpec s;
  s.links_to = mac;
  s.polls_to_link = polls;
  return s;
}

TEST(LinkingMode, ReadsFirstAndTogglesOnlyWhenItDiffers) {
  struct Case {
    LinkState state;
    bool want;
    int toggles;
  };
  const Case cases[] = {
      {LinkState::Linking, true, 0}, {LinkState::NoLink, true, 1},  {LinkState::Linked, true, 1},
      {LinkState::Linked, false, 0}, {LinkState::NoLink, false, 0}, {LinkState::Linking, false, 1},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    FakeUnit unit(io, {DeviceType::Rx, c.state, kTxMac});
    with_units(io, {&unit}, [&](std::vector<Session> s) -> asio::awaitable<void> {
      auto r = co_await set_linking_mode(s[0], c.want);
      EXPECT_TRUE(r) << to_string(r.error());
    });
    EXPECT_EQ(unit.count(CommandKind::GetReady), 1) << to_debug(c.state) << " " << c.want;
    EXPECT_EQ(unit.count(CommandKind::ToggleLinking), c.toggles) << to_debug(c.state) << " " << c.want;
  }
}

TEST(Linking, LinksWaitingReceiversAndLeavesLinkingMode) {
  asio::io_context io;
  FakeUnit tx(io, transmitter());
  FakeUnit fast(io, receiver_linking_to(kTxMac, 1));
  FakeUnit slow(io, receiver_linking_to(kTxMac, 3));
  auto elsewhere_spec = receiver_linking_to(kTxMac);
  elsewhere_spec.link = LinkState::Linked;
  elsewhere_spec.mac = kOtherMac;  // linked to another transmitter: linked anew
  FakeUnit elsewhere(io, elsewhere_spec);

  log::Capture capture(*log::Filter::parse("omvela_client::link=debug"));
  auto links = link_all(io, {&tx, &fast, &slow, &elsewhere}, 30s);  // all linked long before
  ASSERT_TRUE(links) << to_string(links.error());
  EXPECT_THAT(*links, ElementsAre(ReceiverLink{fast.address(), true}, ReceiverLink{slow.address(), true},
                                  ReceiverLink{elsewhere.address(), true}));
  EXPECT_EQ(tx.count(CommandKind::ToggleLinking), 2);
  EXPECT_EQ(tx.link(), LinkState::NoLink);
  for (auto* rx : {&fast, &slow, &elsewhere}) {
    EXPECT_EQ(rx->count(CommandKind::ToggleLinking), 1);
    EXPECT_EQ(rx->link(), LinkState::Linked);
  }
  // Linked receivers are no longer polled: fast was asked once, slow three times.
  EXPECT_EQ(fast.count(CommandKind::GetReady), 3);  // status read, linking mode, one poll
  EXPECT_EQ(slow.count(CommandKind::GetReady), 5);

  const auto t = endpoint_text(tx.address());
  const auto f = endpoint_text(fast.address());
  const auto s = endpoint_text(slow.address());
  auto lines = capture.lines();
  auto at = [&](const std::string& line) { return std::ranges::find(lines, line) - lines.begin(); };
  EXPECT_LT(at("INFO omvela_client::link: " + t + ": entering linking mode"),
            at("INFO omvela_client::link: " + f + ": entering linking mode"));
  EXPECT_LT(at("INFO omvela_client::link: " + f + ": linked to 02:4F:4D:56:00:01"),
            at("INFO omvela_client::link: " + t + ": leaving linking mode"));
  EXPECT_TRUE(capture.contains("DEBUG omvela_client::link: " + s +
                               ": Some(Linking), link MAC Some(LinkMac([0, 0, 0, 0, 0, 0]))"));
  EXPECT_FALSE(capture.contains("did not link"));
}

TEST(Linking, AlreadyLinkedReceiverIsConfirmedByOnePoll) {
  asio::io_context io;
  FakeUnit tx(io, transmitter());
  FakeUnit rx(io, {DeviceType::Rp, LinkState::Linked, kTxMac});
  log::Capture capture(*log::Filter::parse("omvela_client::link=info"));
  auto links = link_all(io, {&tx, &rx}, 30s);  // linked long before
  ASSERT_TRUE(links) << to_string(links.error());
  EXPECT_THAT(*links, ElementsAre(ReceiverLink{rx.address(), true}));
  EXPECT_EQ(rx.count(CommandKind::ToggleLinking), 0);
  EXPECT_EQ(rx.count(CommandKind::GetLinkMac), 2);  // status read and the one poll
  const auto r = endpoint_text(rx.address());
  EXPECT_TRUE(capture.contains("INFO omvela_client::link: " + r + ": already linked to 02:4F:4D:56:00:01"));
  EXPECT_TRUE(capture.contains("INFO omvela_client::link: " + r + ": linked to 02:4F:4D:56:00:01"));
  EXPECT_EQ(tx.count(CommandKind::ToggleLinking), 2);
}

TEST(Linking, EmptyListTogglesTheTransmitterWithoutPolling) {
  asio::io_context io;
  FakeUnit tx(io, transmitter());
  // A pass would sleep for the whole interval first; the run must not wait for it.
  auto start = std::chrono::steady_clock::now();
  auto links = link_all(io, {&tx}, 60s, {30s});
  ASSERT_TRUE(links) << to_string(links.error());
  EXPECT_TRUE(links->empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(tx.count(CommandKind::ToggleLinking), 2);
  EXPECT_EQ(tx.link(), LinkState::NoLink);
}

TEST(Linking, ReceiverThatNeverLinksIsTakenOutAtTheDeadline) {
  // Real timings: polls every 750 ms until a 1 s limit has passed makes two polls, the
  // second only if the first was over before the limit: on a loaded machine it may not be.
  asio::io_context io;
  FakeUnit tx(io, transmitter());
  FakeUnit never(io, FakeSpec{});
  FakeUnit linked(io, {DeviceType::Rx, LinkState::Linked, kTxMac});
  log::Capture capture(*log::Filter::parse("omvela_client::link=info"));
  auto links = link_all(io, {&tx, &never, &linked}, 1s, LinkOptions{});
  ASSERT_TRUE(links) << to_string(links.error());
  EXPECT_THAT(*links, ElementsAre(ReceiverLink{never.address(), false}, ReceiverLink{linked.address(), true}));
  // Status read, linking mode on, one or two polls, and the read before leaving linking
  // mode; never a third poll, which would begin past the limit.
  EXPECT_GE(never.count(CommandKind::GetReady), 4);
  EXPECT_LE(never.count(CommandKind::GetReady), 5);
  EXPECT_EQ(never.count(CommandKind::ToggleLinking), 2);
  EXPECT_EQ(never.link(), LinkState::NoLink);
  EXPECT_EQ(tx.link(), LinkState::NoLink);
  EXPECT_TRUE(capture.contains("WARN omvela_client::link: " + endpoint_text(never.address()) +
                               ": did not link in time; leaving linking mode"));
}

TEST(Linking, ZeroLimitPollsNobody) {
  asio::io_context io;
  FakeUnit tx(io, transmitter());
  FakeUnit linked(io, {DeviceType::Rx, LinkState::Linked, kTxMac});
  auto links = link_all(io, {&tx, &linked}, 0ms);
  ASSERT_TRUE(links) << to_string(links.error());
  EXPECT_THAT(*links, ElementsAre(ReceiverLink{linked.address(), false}));
  EXPECT_EQ(linked.count(CommandKind::ToggleLinking), 0);
  EXPECT_EQ(linked.link(), LinkState::Linked);
}

TEST(Linking, WrongUnitsAreRefusedBeforeAnythingIsSwitched) {
  struct Case {
    const char* name;
    FakeSpec tx;
    FakeSpec rx;
    bool tx_among_receivers;
    const char* want;  // {} is the address of the unit at fault
    bool tx_at_fault;
  };
  const Case cases[] = {
      {"repeater as transmitter", {DeviceType::Rp, LinkState::NoLink, kTxMac}, FakeSpec{}, false,
       "{} is not a transmitter", true},
      {"transmitter with a zero MAC", transmitter(LinkMac{}), FakeSpec{}, false, "{} did not report its MAC", true},
      {"transmitter among the receivers", transmitter(), FakeSpec{}, true, "{} is not a receiver or repeater", true},
      {"two transmitters", transmitter(), transmitter(kOtherMac), false, "{} is not a receiver or repeater", false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    FakeUnit tx(io, c.tx);
    FakeUnit rx(io, c.rx);
    FakeUnit later(io, FakeSpec{});
    std::optional<LinkOutcome> out;
    with_units(io, {&tx, &rx, &later}, [&](std::vector<Session> s) -> asio::awaitable<void> {
      std::vector<Session> receivers{c.tx_among_receivers ? s[0] : s[1], s[2]};
      out = co_await link_to_transmitter(s[0], receivers, 30s, {20ms});
    });
    ASSERT_FALSE(*out) << c.name;
    EXPECT_EQ(out->error().kind(), Error::Kind::Other) << c.name;
    auto fault = endpoint_text(c.tx_at_fault ? tx.address() : rx.address());
    EXPECT_EQ(to_string(out->error()), fmt::format(fmt::runtime(c.want), fault)) << c.name;
    for (auto* u : {&tx, &rx, &later}) EXPECT_EQ(u->count(CommandKind::ToggleLinking), 0) << c.name;
    EXPECT_EQ(later.count(CommandKind::GetReady), 0) << c.name;  // nothing read after the fault
  }
}

TEST(Linking, FailuresMidRunLeaveNoUnitInLinkingMode) {
  struct Case {
    const char* name;
    int drop_at_ready;     // of the second receiver; 0: it never drops
    int tx_silent_toggle;  // 2: the transmitter never answers being switched off
    Error::Kind want;
  };
  const Case cases[] = {
      {"receiver drops mid-poll", 3, 0, Error::Kind::Disconnected},
      {"receiver drops while being switched", 2, 0, Error::Kind::Disconnected},
      {"the first error wins over leaving", 3, 2, Error::Kind::Disconnected},
      {"leaving fails after a good run", 0, 2, Error::Kind::Timeout},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto tx_spec = transmitter();
    tx_spec.silent_at_toggle = c.tx_silent_toggle;
    FakeUnit tx(io, tx_spec);
    FakeUnit waiting(io, receiver_linking_to(kTxMac, 1000));  // still waiting when the run ends
    auto drop_spec = receiver_linking_to(kTxMac, c.drop_at_ready ? 1000 : 1);
    drop_spec.close_at_ready = c.drop_at_ready;
    FakeUnit dropping(io, drop_spec);
    log::Capture capture(*log::Filter::parse("omvela_client::link=info"));
    // Polls every 20 ms: the first comes long before the limit, however late. The
    // transmitter's silence runs out the short reply wait.
    auto links = link_all(io, {&tx, &waiting, &dropping}, 1s, {20ms}, short_wait_options());
    ASSERT_FALSE(links) << c.name;
    EXPECT_EQ(links.error().kind(), c.want) << c.name << ": " << to_string(links.error());
    EXPECT_EQ(tx.count(CommandKind::ToggleLinking), 2) << c.name;
    EXPECT_EQ(waiting.link(), LinkState::NoLink) << c.name;
    if (c.drop_at_ready) {
      // The unit that went away cannot be switched back; that is only a warning.
      EXPECT_THAT(capture.lines(), testing::Contains("WARN omvela_client::link: " + endpoint_text(dropping.address()) +
                                                     ": connection closed: session has ended"))
          << c.name;
    }
  }
}

TEST(LinkResults, AreKeyedByTheAddressText) {
  std::vector<ReceiverLink> links{{{asio::ip::make_address("192.168.1.21"), 10001}, true},
                                  {{asio::ip::make_address("::1"), 4000}, false}};
  EXPECT_THAT(link_results(links),
              ElementsAre(LinkResult{"192.168.1.21:10001", true}, LinkResult{"[::1]:4000", false}));
}

}  // namespace
}  // namespace omvela
