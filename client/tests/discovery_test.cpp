/*
 * Checks discovery from both ends: table-driven cases feed fixed inputs to the functions that work
 * out broadcast targets and read a MAC from a reply, and live cases run a discovery against fake
 * units on loopback. Each live case shares one io_context and one thread between the fakes and the
 * discovery, so they take turns at their co_await points. A fake binds its port in its
 * constructor, which lets its endpoint be named as a target before anything runs. The helper that
 * drives a discovery closes the fakes' sockets once the result is in, and that is what lets the
 * event loop run dry and the test go on to its checks.
 */
#include "client/src/discovery/discovery.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/tests/own_network.hpp"

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace omvela {
namespace {

namespace asio = boost::asio;
namespace ip = asio::ip;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

ip::udp::endpoint ep(const char* text, std::uint16_t port) { return {ip::make_address(text), port}; }

// Without `bcast` the broadcast field stays empty, so the expected target has to be worked out
// from address and mask.
InterfaceAddress v4(const char* addr, const char* mask, std::optional<const char*> bcast = std::nullopt) {
  InterfaceAddress itf{ip::make_address(addr), ip::make_address_v4(mask), std::nullopt};
  if (bcast) itf.broadcast = ip::make_address_v4(*bcast);
  return itf;
}

TEST(DiscoveryTargets, FromInterfaceLists) {
  const InterfaceAddress loopback = v4("127.0.0.1", "255.0.0.0");
  const InterfaceAddress v6{ip::make_address("fe80::1"), {}, std::nullopt};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    std::vector<ip::udp::endpoint> want;
  };
  const auto all = ep("255.255.255.255", 30718);
  const Case cases[] = {
      {"no interfaces", {}, {all}},
      {"only loopback and IPv6", {loopback, v6}, {all}},
      {"/24 with broadcast, /8 without, loopback",
       {v4("192.168.1.10", "255.255.255.0", "192.168.1.255"), v4("10.0.0.5", "255.0.0.0"), loopback},
       {all, ep("192.168.1.255", 30718), ep("10.255.255.255", 30718)}},
      {"two addresses on one subnet",
       {v4("192.168.1.10", "255.255.255.0", "192.168.1.255"), v4("192.168.1.11", "255.255.255.0")},
       {all, ep("192.168.1.255", 30718)}},
      {"a reported broadcast wins over the mask", {v4("172.16.4.2", "255.255.0.0", "172.16.4.255")},
       {all, ep("172.16.4.255", 30718)}},
      {"an all-ones broadcast is not repeated", {v4("10.1.2.3", "0.0.0.0")}, {all}},
  };
  for (const auto& c : cases) EXPECT_EQ(discovery_targets(c.interfaces), c.want) << c.name;
}

TEST(DiscoveryTargets, MachineListStartsWithAllOnesAndSkipsLoopback) {
  // Only computed, never sent to.
  auto targets = discovery_targets();
  // Must stop the test when it fails, since the next line indexes the first element.
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets[0], ep("255.255.255.255", 30718));
  for (const auto& t : targets) {
    EXPECT_TRUE(t.address().is_v4());
    EXPECT_NE(t.address().to_v4().to_bytes()[0], 127);
    EXPECT_EQ(t.port(), 30718);
  }
}

TEST(DiscoveryReply, ModuleMac) {
  // Builds a reply of `size` bytes with `mac` at offset `at`; `at + mac.size()` must not exceed
  // `size`. The header is written after the copy, so bytes 0 to 3 stay a valid answer header
  // whatever was placed there.
  auto with = [](std::size_t size, std::size_t at, Bytes mac) {
    Bytes b(size, 0x11);
    std::copy(mac.begin(), mac.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    b[0] = b[1] = b[2] = 0;
    b[3] = 0xF7;
    return b;
  };
  const Bytes module{0x00, 0x80, 0xA3, 0x11, 0x22, 0x33};
  const Bytes fixed{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x01};
  struct Case {
    const char* name;
    Bytes reply;
    std::optional<MacAddress> want;
  };
  // A MAC needs six bytes from where its prefix starts, searched from offset 4: a prefix at 4 fits
  // 10 bytes (4 to 9) but not 9, and one at 8 would need 14 where the reply has 12. With no
  // prefix, a 30-byte reply yields bytes 24 to 29, while a 12-byte one yields nothing.
  const Case cases[] = {
      {"prefix at 24 of 30", with(30, 24, module), MacAddress{0x00, 0x80, 0xA3, 0x11, 0x22, 0x33}},
      {"offset rule without prefix", with(30, 24, fixed), MacAddress{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x01}},
      {"first prefix window wins over offset 24", with(30, 6, {0x00, 0x80, 0xA3, 0xAA, 0xBB, 0xCC}),
       MacAddress{0x00, 0x80, 0xA3, 0xAA, 0xBB, 0xCC}},
      {"prefix right at offset 4", with(10, 4, module), MacAddress{0x00, 0x80, 0xA3, 0x11, 0x22, 0x33}},
      {"prefix in the header does not count", Bytes{0x00, 0x80, 0xA3, 0xF7, 1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt},
      {"prefix window running off the end", with(12, 8, {0x00, 0x80, 0xA3, 0x01}), std::nullopt},
      {"12 bytes without prefix", with(12, 4, {}), std::nullopt},
      {"9 bytes holding a prefix", with(9, 4, {0x00, 0x80, 0xA3}), std::nullopt},
      {"bare answer", Bytes{0x00, 0x00, 0x00, 0xF7}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mac_from_reply(c.reply), c.want) << c.name;

  DiscoveredUnit unit{{}, ip::make_address("10.0.0.7"), MacAddress{0x00, 0x80, 0xA3, 0x0A, 0xBC, 0xFF}};
  EXPECT_EQ(format_mac(unit), "00:80:A3:0A:BC:FF");
  unit.mac.reset();
  EXPECT_EQ(format_mac(unit), std::nullopt);
}

// A unit on loopback: answers every query it gets with its script of datagrams.
struct FakeUnit {
  FakeUnit(asio::io_context& io, const char* addr, std::vector<Bytes> answers)
      : socket(io, ep(addr, 0)), answers(std::move(answers)), bound(socket.local_endpoint()) {}
  ip::udp::endpoint endpoint() const { return bound; }

  asio::awaitable<void> serve() {
    std::array<std::uint8_t, 64> buf{};
    for (;;) {
      ip::udp::endpoint from;
      // The error comes back as a value, so closing the socket ends this loop quietly instead of
      // throwing.
      auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      queries.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      for (const auto& a : answers) co_await socket.async_send_to(asio::buffer(a), from, asio::use_awaitable);
    }
  }

  ip::udp::socket socket;
  std::vector<Bytes> answers;
  // Kept apart from the socket because tests still ask for the endpoint after the socket is
  // closed, when local_endpoint() would throw.
  ip::udp::endpoint bound;
  std::vector<Bytes> queries;
};

// Runs one discovery next to the fake units and stops them when it is over.
Result<std::vector<DiscoveredUnit>> discover(asio::io_context& io, std::vector<FakeUnit*> fakes, DiscoveryOptions opts) {
  // The coroutines hold plain pointers to the fakes, so these must outlive io.run().
  for (auto* f : fakes) asio::co_spawn(io, f->serve(), asio::detached);
  std::optional<Result<std::vector<DiscoveredUnit>>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out = co_await run_discovery(std::move(opts));
        // Cancels each fake's pending receive. Without this the serve loops would wait for ever
        // and io.run() would not return.
        for (auto* f : fakes) f->socket.close();
      },
      [](std::exception_ptr e) {
        // Carries an exception out through io.run() into the test, so `out` is not read below
        // while still empty.
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

// Queries every 100 ms. The units answer on the test's own thread, and a loaded machine
// may stop that thread for a while: a second's listening has room to spare.
DiscoveryOptions quick(std::vector<ip::udp::endpoint> targets, std::chrono::milliseconds listen = 1000ms) {
  // Port 0 lets the system pick a free port, so these tests do not compete for the discovery port.
  return {std::move(targets), listen, 100ms, std::uint16_t{0}};
}

// A query and an answer differ in the fourth byte: F6 asks, F7 answers.
const Bytes kQuery{0x00, 0x00, 0x00, 0xF6};

TEST(Discovery, OneUnitPerIpSortedWithFirstAnswersMac) {
  asio::io_context io;
  // Thirty bytes with no prefix, so the MAC is read from offset 24 and byte 29 is its last octet:
  // the two replies give MACs ending in 01 and 02.
  Bytes first(30, 0), second(30, 0);
  first[3] = second[3] = 0xF7;
  first[29] = 0x01;
  second[29] = 0x02;
  // Answers twice per query, the second with another MAC; plus noise that is no answer.
  FakeUnit twice(io, "127.0.0.20", {first, second});
  // An echoed query and a three-byte datagram come before the real answer; both must be skipped
  // without giving up on this address.
  FakeUnit noise(io, "127.0.0.3", {kQuery, Bytes{0x00, 0x00, 0xF7}, Bytes{0x00, 0x00, 0x00, 0xF7}});
  FakeUnit quiet(io, "127.0.0.4", {kQuery});
  FakeUnit far(io, "127.1.0.1", {Bytes{0x00, 0x00, 0x00, 0xF7, 0x00, 0x80, 0xA3, 0x01, 0x02, 0x03}});

  log::Capture capture;
  auto units = discover(io, {&twice, &noise, &quiet, &far},
                        quick({twice.endpoint(), noise.endpoint(), quiet.endpoint(), far.endpoint()}));
  ASSERT_TRUE(units) << to_string(units.error());
  ASSERT_EQ(units->size(), 3u);
  EXPECT_EQ((*units)[0], (DiscoveredUnit{{0x00, 0x00, 0x00, 0xF7}, ip::make_address("127.0.0.3"), std::nullopt}));
  EXPECT_EQ((*units)[1].ip, ip::make_address("127.0.0.20"));
  EXPECT_EQ((*units)[1].reply, first);
  EXPECT_EQ(format_mac((*units)[1]), "00:00:00:00:00:01");
  EXPECT_EQ((*units)[2].ip, ip::make_address("127.1.0.1"));
  EXPECT_EQ(format_mac((*units)[2]), "00:80:A3:01:02:03");

  EXPECT_THAT(twice.queries, ::testing::Each(kQuery));
  auto wire = fmt::format("TRACE omvela::wire: udp 127.0.0.20:{} -> 00 00 00 F6", twice.endpoint().port());
  EXPECT_TRUE(capture.contains(wire)) << wire;
  EXPECT_TRUE(capture.contains("TRACE omvela::wire: udp 127.0.0.3:"));
  EXPECT_TRUE(capture.contains(" <- 00 00 F7"));
  auto lines = capture.lines();
  // Targets are logged in the order given, not sorted. Ports differ on every run, hence the
  // pattern.
  EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex(
                         R"(DEBUG omvela_client::discovery: discovery from Some\(0\.0\.0\.0:[0-9]+\) to \[127\.0\.0\.20:[0-9]+, 127\.0\.0\.3:[0-9]+, 127\.0\.0\.4:[0-9]+, 127\.1\.0\.1:[0-9]+\])")));
}

TEST(Discovery, QueriesOncePerSecondForTheWholeListenTime) {
  // Real timings: a 2.5 s listen sends at 0, 1 and 2 s and still listens to the end
  // although the unit answered at once. A machine that runs the test late may send the
  // last one past the end, and so not at all; never more than these three.
  asio::io_context io;
  FakeUnit unit(io, "127.0.0.1", {Bytes{0x00, 0x00, 0x00, 0xF7}});
  // The query interval keeps its default, as that is what the query count below measures.
  DiscoveryOptions opts;
  opts.targets = {unit.endpoint()};
  opts.listen = 2500ms;
  opts.bind_port = 0;
  auto start = std::chrono::steady_clock::now();
  auto units = discover(io, {&unit}, opts);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(units);
  EXPECT_EQ(units->size(), 1u);
  EXPECT_GE(unit.queries.size(), 2u);
  EXPECT_LE(unit.queries.size(), 3u);
  EXPECT_GE(took, 2500ms);
}

TEST(Discovery, ZeroListenSendsNothing) {
  asio::io_context io;
  FakeUnit unit(io, "127.0.0.1", {Bytes{0x00, 0x00, 0x00, 0xF7}});
  // Zero listening time is a success with an empty list, not an error.
  auto units = discover(io, {&unit}, quick({unit.endpoint()}, 0ms));
  ASSERT_TRUE(units);
  EXPECT_TRUE(units->empty());
  EXPECT_TRUE(unit.queries.empty());
}

TEST(Discovery, RefusesIpv6TargetsBeforeSending) {
  asio::io_context io;
  FakeUnit unit(io, "127.0.0.1", {});
  // The usable IPv4 target comes first, so an untouched query list shows that the targets are
  // checked before the first send.
  auto units = discover(io, {&unit}, quick({unit.endpoint(), ep("::1", 30718)}));
  ASSERT_FALSE(units);
  EXPECT_EQ(units.error().kind(), Error::Kind::Other);
  EXPECT_EQ(to_string(units.error()), "cannot query [::1]:30718: discovery works over IPv4 only");
  EXPECT_TRUE(unit.queries.empty());
}

TEST(Discovery, BusyExplicitPortIsAnIoError) {
  asio::io_context io;
  // Bound without address reuse, so nobody else may share the port.
  ip::udp::socket holder(io, ip::udp::endpoint(ip::address_v4::any(), 0));
  FakeUnit unit(io, "127.0.0.1", {});
  auto opts = quick({unit.endpoint()});
  // A port asked for explicitly has no fallback: when it is taken, discovery fails.
  opts.bind_port = holder.local_endpoint().port();
  auto units = discover(io, {&unit}, opts);
  ASSERT_FALSE(units);
  EXPECT_EQ(units.error().kind(), Error::Kind::Io);
  EXPECT_THAT(to_string(units.error()), ::testing::StartsWith("I/O error: "));
  EXPECT_TRUE(unit.queries.empty());
}

TEST(Discovery, BusyDefaultPortFallsBackToAnEphemeralOne) {
  // Only in a network of its own is port 30718 free to take, and taking it there keeps
  // no other program on the machine from discovering.
  if (auto why = testing::without_own_network()) GTEST_SKIP() << *why;
  asio::io_context io;
  // Opened here and bound separately, so that a failed bind is reported through `ec` rather than
  // thrown.
  ip::udp::socket holder(io, ip::udp::v4());
  boost::system::error_code ec;
  holder.bind({ip::address_v4::any(), kDiscoveryPort}, ec);
  ASSERT_FALSE(ec) << ec.message();

  log::Capture capture;
  // No port given means the default one, with an ephemeral port as fallback. Binding is called
  // directly, so no query is sent.
  auto socket = bind_discovery_socket(io.get_executor(), std::nullopt);
  ASSERT_TRUE(socket) << to_string(socket.error());
  EXPECT_NE(socket->local_endpoint().port(), kDiscoveryPort);
  // The warning is matched in two parts because the system's error text stands between them.
  EXPECT_THAT(capture.lines(), ::testing::Contains(::testing::StartsWith(
                                   "WARN omvela_client::discovery: cannot bind UDP port 30718 (")));
  EXPECT_TRUE(capture.contains("); using an ephemeral port"));
}

}  // namespace
}  // namespace omvela
