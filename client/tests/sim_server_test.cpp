// Simulated units over loopback, byte for byte, the way a unit's peer sees them:
// a raw TCP peer writes command frames and reads what comes back.
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/sim/demo.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/src/simweb/server.hpp"

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <thread>

namespace omvela::sim {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const auto kLocal = asio::ip::make_address("127.0.0.1");

// How long a peer waits for what it expects: a wait that is met ends at once, and a
// loaded machine may run the simulator late.
constexpr std::chrono::milliseconds kPatience = 10s;

// A blocking peer with deadlines on its reads.
class Peer {
 public:
  explicit Peer(const tcp::endpoint& at) : socket_(io_) { socket_.connect(at); }

  void send(const Bytes& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // Reads until `n` bytes came, the peer closed, or `wait` passed.
  Bytes read(std::size_t n, std::chrono::milliseconds wait = kPatience) {
    Bytes out;
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buf[256];
      auto got = ::recv(socket_.native_handle(), buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // What arrives within `wait`, expecting nothing: something late shows no sooner, so
  // the wait can only miss a fault, never make one.
  Bytes quiet(std::chrono::milliseconds wait = 150ms) { return read(1, wait); }
  bool closed_after(std::chrono::milliseconds wait) {
    read(1024, wait);
    return closed_;
  }
  Bytes exchange(const Bytes& frame, std::size_t n) {
    send(frame);
    return read(n);
  }
  // Sends `frame` and reads its answer of `n` bytes beginning `id`, passing over the
  // automatic signal reports (18 xx xx) that came first. The unit serves its frames in
  // order, so whatever it sent before taking `frame` has come by then.
  Bytes answer_past_signals(const Bytes& frame, std::uint8_t id, std::size_t n) {
    send(frame);
    for (;;) {
      auto first = read(1);
      if (first.empty()) return first;
      if (first[0] == 0x18) {
        read(2);
        continue;
      }
      auto rest = read(n - 1);
      first.insert(first.end(), rest.begin(), rest.end());
      return first[0] == id ? first : Bytes{};
    }
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool closed_ = false;
};

// The console's units, each on a port the system picks.
std::vector<SimUnitSpec> local_specs(std::vector<DeviceType> kinds, Protocol protocol) {
  auto specs = console_unit_specs(kLocal, 0, kinds, protocol).value();
  for (auto& s : specs) s.address.port(0);
  return specs;
}

SimOptions fast() {
  SimOptions o;
  o.signal_interval = 60ms;
  o.restart_delay = 100ms;
  o.link_delay = 50ms;
  return o;
}

// The simulator runs on two threads, as it does in the app.
class SimServer : public ::testing::Test {
 protected:
  SimServer() {
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
  }
  // Every task is let end on its own (the peers are closed by now), so no coroutine
  // frame is torn down mid-wait.
  ~SimServer() override {
    sim_.reset();
    work_.reset();
    for (int i = 0; i < 3000 && !io_.stopped(); ++i) std::this_thread::sleep_for(10ms);
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  void start(std::vector<SimUnitSpec> specs, SimOptions options = fast()) {
    auto started = Simulator::start(io_.get_executor(), std::move(specs), options);
    ASSERT_TRUE(started) << to_string(started.error());
    sim_.emplace(std::move(*started));
  }
  void start_console(std::vector<DeviceType> kinds, Protocol protocol = Protocol::V4_0) {
    start(local_specs(kinds, protocol));
  }
  Peer peer(std::size_t unit) { return Peer(sim_->units().at(unit).address); }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread threads_[2];
  std::optional<Simulator> sim_;
};

TEST_F(SimServer, HandshakeAnswersPerProtocol) {
  struct Case {
    Protocol protocol;
    Bytes answer;
  };
  const Case cases[] = {
      {Protocol::V4_0, {0x7A, 0x04, 0x00, 0x01, 0x06}}, {Protocol::V3_0, {0x7A, 0x03, 0x00, 0x01, 0x06}},
      {Protocol::V2_1, {0x7A, 0x02, 0x01, 0x01, 0x06}}, {Protocol::V2_0, {0x7A, 0x02, 0x00, 0x01, 0x06}},
      {Protocol::V1, {0x7A, 0x01, 0x01, 0x01, 0x06}},
  };
  std::vector<SimUnitSpec> specs;
  for (const auto& c : cases) specs.push_back(console_unit_specs(kLocal, 0, std::vector{DeviceType::Tx}, c.protocol)->at(0));
  log::Capture capture(*log::Filter::parse("omvela_client::sim=info"));
  start(specs);
  EXPECT_TRUE(capture.contains(
      fmt::format("INFO omvela_client::sim: simulated TX on 127.0.0.1:{} (protocol 2.1)", sim_->units()[2].address.port())));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto p = peer(i);
    EXPECT_EQ(p.exchange({0x79, 0, 0, 0, 0}, 5), cases[i].answer) << i;
    EXPECT_EQ(p.exchange({0x79, 1, 2, 3, 4}, 5), cases[i].answer) << "a second handshake is answered too";
  }
}

// Status, battery, link MAC and TPC of a transmitter and its receiver, per protocol.
TEST_F(SimServer, AnswersAreExactPerProtocol) {
  struct Case {
    Protocol protocol;
    Bytes tx_status, rx_status, tx_battery;
  };
  // Channel 149 (95), linked; 88% not charging (58) and 64% charging (C0); Europe unlicensed (3 in bits 4-6).
  const Case cases[] = {
      {Protocol::V1, {0x01, 0x95, 0x06, 0x58}, {0x01, 0x95, 0x02, 0xC0, 0, 0, 0, 0}, {0x03, 0x58}},
      {Protocol::V2_0, {0x01, 0x95, 0x06, 0x58, 0x30}, {0x01, 0x95, 0x02, 0xC0, 0x30, 0, 0, 0, 0}, {0x03, 0x58}},
      {Protocol::V2_1, {0x01, 0x95, 0x06, 0x58, 0x30}, {0x01, 0x95, 0x02, 0xC0, 0x30, 0, 0, 0, 0}, {0x03, 0x58}},
      {Protocol::V3_0, {0x01, 0x95, 0x06, 0x58, 0x30}, {0x01, 0x95, 0x02, 0xC0, 0x30, 0, 0, 0, 0}, {0x03, 0x58, 0xDC, 0x05}},
      {Protocol::V4_0, {0x01, 0x95, 0x06, 0x58, 0x30}, {0x01, 0x95, 0x02, 0xC0, 0x30, 0, 0, 0, 0}, {0x03, 0x58, 0xDC, 0x05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.protocol));
    start(local_specs({DeviceType::Tx, DeviceType::Rx}, c.protocol));
    auto tx = peer(0);
    auto rx = peer(1);
    EXPECT_EQ(tx.exchange({0x00, 0, 0, 0, 0}, c.tx_status.size()), c.tx_status);
    EXPECT_EQ(rx.exchange({0x00, 0, 0, 0, 0}, c.rx_status.size()), c.rx_status);
    EXPECT_EQ(tx.exchange({0x02, 0, 0, 0, 0}, c.tx_battery.size()), c.tx_battery);
    // The console's units take their addresses from their ports.
    auto tx_mac = port_unit_mac(sim_->units()[0].address.port());
    EXPECT_EQ(sim_->units()[0].mac, tx_mac);
    EXPECT_EQ(rx.exchange({0x3B, 0, 0, 0, 0}, 7), (Bytes{0x3D, tx_mac[0], tx_mac[1], tx_mac[2], tx_mac[3], tx_mac[4], tx_mac[5]}));
    EXPECT_EQ(tx.exchange({0x52, 0xFD, 0, 0, 0}, 2), (Bytes{0x53, 0xFD}));
    EXPECT_EQ(tx.exchange({0x51, 0, 0, 0, 0}, 2), (Bytes{0x53, 0xFD}));
    // Commands the unit does not answer: TPC to a receiver, what its protocol lacks, unknown frames.
    rx.send({0x51, 0, 0, 0, 0});
    rx.send({0x52, 0x01, 0, 0, 0});
    if (c.protocol < Protocol::V2_0) rx.send({0x19, 0, 0, 0, 0});
    if (c.protocol < Protocol::V2_1) rx.send({0x6B, 0, 0, 0, 0});
    if (c.protocol < Protocol::V4_0) rx.send({0x9A, 0, 0, 0, 0});
    rx.send({0x95, 0x03, 0, 0, 0});
    rx.send({0x01, 0, 0, 0, 0});
    rx.send({0x2D, 0, 0, 0, 0});
    EXPECT_EQ(rx.exchange({0x10, 0, 0, 0, 0}, 5), (Bytes{0x12, 0, 0, 0, 0})) << "the next answer comes first";
  }
}

TEST_F(SimServer, FramesAreCutFromTheStream) {
  log::Capture capture(*log::Filter::parse("omvela_client::sim=debug"));
  start_console({DeviceType::Tx, DeviceType::Rx});
  auto p = peer(1);
  // Two frames in one write, in order; then 7 bytes leave 2 waiting for 3 more.
  EXPECT_EQ(p.exchange({0x1A, 0, 0, 0, 0, 0x19, 0, 0, 0, 0}, 4), (Bytes{0x1C, 0x01, 0x1C, 0x01}));
  p.send({0x1B, 0, 0, 0, 0, 0x19, 0});
  EXPECT_EQ(p.read(2), (Bytes{0x1C, 0x00}));
  EXPECT_EQ(p.quiet(), Bytes{});
  EXPECT_EQ(p.exchange({0, 0, 0}, 2), (Bytes{0x1C, 0x00}));
  // The delay is clamped to 3 s and the status carries it.
  EXPECT_EQ(p.exchange({0x11, 0x00, 0x00, 0x00, 0x01}, 9), (Bytes{0x01, 0x95, 0x02, 0xC0, 0x30, 0x80, 0x32, 0x02, 0x80}));
  EXPECT_EQ(p.exchange({0x0E, 0x00, 0, 0, 0}, 5), (Bytes{0x12, 0x80, 0x32, 0x02, 0x00}));
  // Answered once the unknown command before it was dealt with (and logged).
  EXPECT_EQ(p.exchange({0x95, 0x03, 0, 0, 0, 0x19, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x00}));
  EXPECT_TRUE(capture.contains("DEBUG omvela_client::sim: sim unit 1 <- 1A 00 00 00 00"));
  EXPECT_TRUE(capture.contains("DEBUG omvela_client::sim: sim unit 1: ignoring unknown command 95 03 00 00 00"));
  EXPECT_TRUE(capture.contains("DEBUG omvela_client::sim: sim unit 1: connection from 127.0.0.1:"));

  // A peer that sends 3 bytes and closes gets nothing, and the unit is unharmed.
  {
    Peer brief(sim_->units()[1].address);
    brief.send({0x00, 0, 0});
  }
  EXPECT_EQ(peer(1).exchange({0x19, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x00}));
}

TEST_F(SimServer, ChannelChangeReachesTheLinkedReceiversConnections) {
  start(demo_unit_specs());
  auto tx = peer(0);
  auto wedge = peer(1);
  auto wedge_again = peer(1);
  auto foh = peer(5);
  // Each connection is served, and so subscribed, once it answered a handshake.
  for (auto* p : {&wedge, &wedge_again, &foh}) EXPECT_EQ(p->exchange({0x79, 0, 0, 0, 0}, 5).size(), 5u);
  EXPECT_EQ(tx.exchange({0x38, 0x9D, 0, 0, 0}, 2), (Bytes{0x2D, 0x9D}));
  EXPECT_EQ(wedge.read(2), (Bytes{0x2D, 0x9D}));
  EXPECT_EQ(wedge_again.read(2), (Bytes{0x2D, 0x9D}));
  EXPECT_EQ(foh.quiet(), Bytes{});
  EXPECT_EQ(wedge.exchange({0x00, 0, 0, 0, 0}, 2), (Bytes{0x01, 0x9D}));
}

TEST_F(SimServer, AutomaticSignal) {
  start(demo_unit_specs());
  auto p = peer(3);  // the weak repeater: base level 16
  auto answer = p.exchange({0x17, 0x01, 0, 0, 0}, 3);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], 0x18);
  for (int tick = 0; tick < 3; ++tick) {
    auto more = p.read(3);
    ASSERT_EQ(more.size(), 3u) << "tick " << tick;
    EXPECT_EQ(more[0], 0x18);
    auto level = more[1] & 0x3F;
    EXPECT_TRUE(level >= 16 && level <= 20) << level;
    EXPECT_EQ(more[2], 0x00);
  }
  p.send({0x17, 0x00, 0, 0, 0});
  // Past its answer and any tick sent before it, to the link MAC asked for after it.
  EXPECT_EQ(p.answer_past_signals({0x3B, 0, 0, 0, 0}, 0x3D, 7).size(), 7u);
  EXPECT_EQ(p.quiet(200ms), Bytes{});
}

TEST_F(SimServer, RestartClosesOnlyThatConnection) {
  log::Capture capture(*log::Filter::parse("omvela_client::sim=info"));
  start_console({DeviceType::Tx, DeviceType::Rx});
  auto p = peer(0);
  auto other = peer(0);
  EXPECT_EQ(p.exchange({0x1A, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x01}));
  EXPECT_EQ(p.exchange({0x99, 0, 0, 0, 0}, 5), (Bytes{0x01, 0x95, 0x06, 0x58, 0x31}));
  // Frames sent after the restart's answer are dropped with the connection.
  p.send({0x19, 0, 0, 0, 0});
  EXPECT_TRUE(p.closed_after(kPatience));
  EXPECT_TRUE(capture.contains("INFO omvela_client::sim: sim unit 0: restarting"));
  EXPECT_EQ(other.exchange({0x19, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x01}));
  // Quenzo mode restarts too; the new connection finds the unit as it was left.
  auto q = peer(0);
  EXPECT_EQ(q.exchange({0x95, 0x01, 0, 0, 0}, 5), (Bytes{0x01, 0x95, 0x16, 0x58, 0x31}));
  EXPECT_TRUE(q.closed_after(kPatience));
  EXPECT_EQ(peer(0).exchange({0x00, 0, 0, 0, 0}, 5), (Bytes{0x01, 0x95, 0x16, 0x58, 0x31}));
}

TEST_F(SimServer, LinkingOverTheWire) {
  auto specs = local_specs({DeviceType::Tx, DeviceType::Rx}, Protocol::V4_0);
  specs[0].channel = 36;
  specs[1].link = SimLink::unlinked();
  start(specs);
  auto tx = peer(0);
  auto rx = peer(1);
  EXPECT_EQ(rx.exchange({0x3B, 0, 0, 0, 0}, 7), (Bytes{0x3D, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tx.exchange({0x95, 0x02, 0, 0, 0}, 2), (Bytes{0x09, 0x03}));
  EXPECT_EQ(rx.exchange({0x95, 0x02, 0, 0, 0}, 2), (Bytes{0x09, 0x03}));
  EXPECT_EQ(rx.read(2), (Bytes{0x09, 0x02})) << "the link notice follows on its own";
  EXPECT_EQ(rx.exchange({0x00, 0, 0, 0, 0}, 2), (Bytes{0x01, 0x24}));
  EXPECT_EQ(tx.exchange({0x95, 0x02, 0, 0, 0}, 2), (Bytes{0x09, 0x02}));
}

TEST_F(SimServer, DiscoveryResponder) {
  auto specs = console_unit_specs(kLocal, 0, std::vector{DeviceType::Tx}, Protocol::V4_0).value();
  specs[0].discovery = udp::endpoint(kLocal, 0);
  start(specs);
  ASSERT_TRUE(sim_->units()[0].discovery);
  asio::io_context io;
  udp::socket s(io, udp::endpoint(kLocal, 0));
  // An answer is waited for patiently; where none may come, 300 ms show that none did
  // (one that came later would only miss a fault).
  auto ask = [&](Bytes query, std::chrono::milliseconds wait = kPatience) {
    s.send_to(asio::buffer(query), *sim_->units()[0].discovery);
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return Bytes{};
    Bytes got(64);
    got.resize(s.receive(asio::buffer(got)));
    return got;
  };
  Bytes want(30);
  want[3] = 0xF7;
  auto mac = port_module_mac(sim_->units()[0].address.port());
  EXPECT_EQ(sim_->units()[0].module_mac, mac);
  std::copy(mac.begin(), mac.end(), want.begin() + 24);
  EXPECT_EQ(ask({0, 0, 0, 0xF6}), want);
  EXPECT_EQ(ask({0, 0, 0, 0xF6, 1, 2}), want);
  EXPECT_EQ(ask({0, 0, 0, 0xF7}, 300ms), Bytes{});
  EXPECT_EQ(ask({0, 0, 0xF6}, 300ms), Bytes{});
}

bool refused(const tcp::endpoint& at) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  for (auto until = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < until;) {
    s.close();
    s.connect(at, ec);
    if (ec == asio::error::connection_refused) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(SimServer, DroppingStopsListenersButNotOpenConnections) {
  start(demo_unit_specs());
  auto info = sim_->units();
  ASSERT_EQ(info.size(), 7u);
  EXPECT_TRUE(info[2].web);
  auto open = peer(1);
  EXPECT_EQ(open.exchange({0x1A, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x01})) << "served before the drop";
  sim_.reset();
  for (const auto& u : info) {
    EXPECT_TRUE(refused(u.address)) << endpoint_text(u.address);
    EXPECT_TRUE(refused(*u.web));
  }
  EXPECT_EQ(open.exchange({0x19, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x01}));
}

// A connection that ends leaves no wait of its own behind, whether it was idle or had
// automatic signals on: once its peer and the simulator are gone, the runtime runs out
// of work and its threads return.
TEST_F(SimServer, EndedConnectionsLeaveTheRuntimeNothingToWaitFor) {
  start(demo_unit_specs());
  {
    auto idle = peer(0);
    auto ticking = peer(3);
    EXPECT_EQ(idle.exchange({0x79, 0, 0, 0, 0}, 5).size(), 5u);
    EXPECT_EQ(ticking.exchange({0x17, 0x01, 0, 0, 0}, 3).size(), 3u);
    EXPECT_EQ(ticking.read(3).size(), 3u) << "a tick before the close";
  }
  sim_.reset();
  work_.reset();
  for (int i = 0; i < 2000 && !io_.stopped(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(io_.stopped());
}

TEST_F(SimServer, FailedStartStopsWhatItStarted) {
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(kLocal, 0));
  tcp::acceptor probe(io, tcp::endpoint(kLocal, 0));
  auto free_port = probe.local_endpoint().port();
  probe.close();
  auto specs = local_specs({DeviceType::Tx, DeviceType::Rx}, Protocol::V4_0);
  specs[0].address.port(free_port);
  specs[0].web = tcp::endpoint(kLocal, 0);
  specs[1].address = taken.local_endpoint();
  auto started = Simulator::start(io_.get_executor(), specs, fast());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(refused(tcp::endpoint(kLocal, free_port)));
  // The port is free again: a new start on it works.
  specs.pop_back();
  start(specs);
  EXPECT_EQ(sim_->units()[0].address.port(), free_port);
}

TEST_F(SimServer, DemoModulesCarryTheUnitsNames) {
  start(demo_unit_specs());
  asio::io_context io;
  tcp::socket s(io);
  s.connect(*sim_->units()[2].web);
  std::string request = "POST /export/config HTTP/1.1\r\nContent-Length: 34\r\n\r\noptionalGroupList=Access Point:ap0";
  asio::write(s, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(reply), ec);
  EXPECT_NE(reply.find("<value>OMVELA-RX-0003</value>"), std::string::npos) << reply;
}

// One request to a module web server; the whole answer, or what came of it.
std::string module_request(const tcp::endpoint& web, const std::string& request) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(web);
  asio::write(s, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(reply), ec);
  return reply;
}

// A demo unit switched off through its module is gone for its peers for as long as it
// stays off, whatever they do meanwhile: its open connection ends, and each new one is
// closed before it gets an answer. The other units and the module itself go on, and once
// switched on again the unit answers as it was left.
TEST_F(SimServer, ADemoUnitSwitchedOffAnswersNothingUntilSwitchedOn) {
  log::Capture capture(*log::Filter::parse("omvela_client::sim=info"));
  start(demo_unit_specs());
  const auto& wedge = sim_->units()[1];
  auto open = peer(1);
  EXPECT_EQ(open.exchange({0x1A, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x01}));
  auto other = peer(2);
  const auto post = [](std::string_view path) { return fmt::format("POST {} HTTP/1.1\r\n\r\n", path); };

  EXPECT_TRUE(module_request(*wedge.web, post(kPowerOffPath)).ends_with("\r\n\r\noff"));
  EXPECT_TRUE(open.closed_after(kPatience));
  EXPECT_TRUE(capture.contains("INFO omvela_client::sim: sim unit 1: switched off"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(peer(1).closed_after(kPatience)) << i;
  }
  EXPECT_EQ(other.exchange({0x1A, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x01})) << "another unit goes on";
  EXPECT_NE(module_request(*wedge.web, post("/")).find("200 OK"), std::string::npos) << "its module goes on";
  // Switching off twice changes nothing; a GET is no switch.
  EXPECT_TRUE(module_request(*wedge.web, post(kPowerOffPath)).ends_with("off"));
  EXPECT_NE(module_request(*wedge.web, "GET /simulator/power-on HTTP/1.1\r\n\r\n").find("404 Not Found"),
            std::string::npos);

  EXPECT_TRUE(module_request(*wedge.web, post(kPowerOnPath)).ends_with("\r\n\r\non"));
  EXPECT_EQ(peer(1).exchange({0x1A, 0, 0, 0, 0}, 2), (Bytes{0x1C, 0x01}));
  EXPECT_TRUE(capture.contains("INFO omvela_client::sim: sim unit 1: switched on"));
}

// The switch is the demo's: a module server started without one has no such page.
TEST(SimWebPower, OnlyAModuleWithASwitchHasThePage) {
  SimModule module("Wedge 1", "OMVELA-RX-0002");
  std::vector<bool> switched;
  const UnitPower power = [&](bool on) { switched.push_back(on); };
  const std::string off = "POST /simulator/power-off HTTP/1.1\r\n\r\n";
  EXPECT_TRUE(answer_module_request(module, off, "")->starts_with("HTTP/1.1 404 Not Found"));
  EXPECT_TRUE(switched.empty());
  EXPECT_TRUE(answer_module_request(module, off, "", power)->ends_with("\r\n\r\noff"));
  EXPECT_TRUE(answer_module_request(module, "POST /simulator/power-on HTTP/1.1\r\n\r\n", "", power)->ends_with("on"));
  EXPECT_EQ(switched, (std::vector<bool>{false, true}));
}

class RecordingTable : public DemoUnitTable {
 public:
  struct Added {
    tcp::endpoint address;
    bool demo;
    std::optional<tcp::endpoint> module;
    std::string name;
  };
  std::string add(const tcp::endpoint& address, bool demo, std::optional<tcp::endpoint> module,
                  std::string_view name) override {
    added.push_back({address, demo, module, std::string(name)});
    return endpoint_text(address);
  }
  std::vector<Added> added;
};

TEST_F(SimServer, DemoStartsOnceAndAddsItsUnitsInOrder) {
  DemoSlot slot;
  RecordingTable table;
  ASSERT_TRUE(start_demo(slot, table, io_.get_executor(), fast()));
  ASSERT_EQ(table.added.size(), 7u);
  const char* names[] = {"Stage left", "Wedge 1", "Wedge 2", "Balcony repeater", "Drum riser", "FOH rack", "Spare"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(table.added[i].name, names[i]);
    EXPECT_TRUE(table.added[i].demo);
    ASSERT_TRUE(table.added[i].module);
    EXPECT_EQ(table.added[i].address.address(), kLocal);
  }
  EXPECT_EQ(Peer(table.added[5].address).exchange({0x79, 0, 0, 0, 0}, 5), (Bytes{0x7A, 0x03, 0x00, 0x01, 0x06}));

  EXPECT_TRUE(start_demo(slot, table, io_.get_executor(), fast()));
  EXPECT_EQ(table.added.size(), 7u) << "a running demo is left alone";
  EXPECT_TRUE(slot.running());
  { auto stopped = slot.take(); }
  EXPECT_FALSE(slot.running());
  EXPECT_TRUE(refused(table.added[0].address));
}

}  // namespace
}  // namespace omvela::sim
