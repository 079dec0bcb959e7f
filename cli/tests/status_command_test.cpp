// `omvela status` end to end: the built executable against simulated units.
#include "cli/tests/omvela_process.hpp"
#include "client/src/simweb/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace omvela::testing {
namespace {

// The simulated radio levels move with the clock; the tests pin the rest of the line.
std::string steady_levels(const std::string& text) {
  // Group 1 keeps the run of spaces, so alignment is still compared: "signal       37/55" becomes
  // "signal       NN/55". A level not directly after the word, such as "0/55 via RP", stays as
  // printed and is checked exactly. Being static, the expression is compiled once.
  static const std::regex level(R"(signal( +)\d+/55)");
  return std::regex_replace(text, level, "signal$1NN/55");
}

TEST(StatusCommand, TransmitterReceiverAndRepeaterWithTheirTree) {
  SimProcess sim({"tx", "rx", "rp"});
  // With --no-names the block headings hold just the kind and address, so the expected text does
  // not depend on any module's web server.
  const auto run = run_omvela({"status", "--no-names", sim.addr(0), sim.addr(1), sim.addr(2)});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string tx = sim.addr(0), rx = sim.addr(1), rp = sim.addr(2);
  // The whole output is compared, so order counts: blocks follow the arguments and the tree comes
  // last. The kinds differ in their lines: the transmitter has no delay or signal, the receiver no
  // TPC, and the repeater has both.
  EXPECT_EQ(steady_levels(run.out),
            "TX  " + tx + "\n"
            "    firmware     HMI 4.0 \u00B7 OMVELA 1.6 (protocol 4.0)\n"
            "    link         linked \u00B7 own MAC " + sim.mac(0) + "\n"
            "    channel      149 \u00B7 zone Europe (unlicensed)\n"
            "    power (TPC)  5\n"
            "    interface    Analog\n"
            "    battery      88% \u00B7 temperature normal (raw 1500)\n"
            "    audio        mute off\n"
            "    options      Quenzo off \u00B7 auto reboot off\n"
            "\n"
            "RX  " + rx + "\n"
            "    firmware     HMI 4.0 \u00B7 OMVELA 1.6 (protocol 4.0)\n"
            "    link         linked \u00B7 to TX " + sim.mac(0) + "\n"
            "    channel      149 \u00B7 zone Europe (unlicensed)\n"
            "    interface    Analog\n"
            "    battery      64% (charging) \u00B7 temperature normal (raw 1500)\n"
            "    audio        mute off \u00B7 delay 0.00 ms (0 samples) [off] \u00B7 RX attenuator off\n"
            "    options      Quenzo off \u00B7 auto reboot off\n"
            "    signal       NN/55 from TX \u00B7 0/55 via RP\n"
            "\n"
            "RP  " + rp + "\n"
            "    firmware     HMI 4.0 \u00B7 OMVELA 1.6 (protocol 4.0)\n"
            "    link         linked \u00B7 to TX " + sim.mac(0) + "\n"
            "    channel      149 \u00B7 zone Europe (unlicensed)\n"
            "    power (TPC)  5\n"
            "    interface    Analog\n"
            "    battery      external power \u00B7 temperature normal (raw 900)\n"
            "    audio        mute off \u00B7 delay 0.00 ms (0 samples) [off] \u00B7 RX attenuator off\n"
            "    options      Quenzo off \u00B7 auto reboot off\n"
            "    signal       NN/55 from TX \u00B7 0/55 via RP\n"
            "\n"
            "System\n"
            "  TX " + tx + " \u00B7 channel 149\n"
            "     \u251C RX " + rx + " \u00B7 signal NN/55\n"
            "     \u2514 RP " + rp + " \u00B7 signal NN/55\n"
            "\n");
}

// Values an old protocol does not report are left out of their line, and the line stays for the
// rest. Mute is the exception, printed as "n/a" under protocol 1. Asking for one unit also means
// that no tree follows.
TEST(StatusCommand, OlderProtocolsShowWhatTheyReport) {
  SimProcess v1({"tx", "rx"}, {"--protocol", "1"});
  const auto old = run_omvela({"status", "--no-names", v1.addr(1)});
  ASSERT_EQ(old.code, 0) << old.err;
  EXPECT_EQ(steady_levels(old.out),
            "RX  " + v1.addr(1) + "\n"
            "    firmware     HMI 1.1 \u00B7 OMVELA 1.6 (protocol 1)\n"
            "    link         linked \u00B7 to TX " + v1.mac(0) + "\n"
            "    channel      149\n"
            "    interface    Analog\n"
            "    battery      64% (charging)\n"
            "    audio        mute n/a \u00B7 delay 0.00 ms (0 samples) [off]\n"
            "    options      Quenzo off\n"
            "    signal       NN/55 from TX \u00B7 0/55 via RP\n"
            "\n");

  // A repeater started without a transmitter has nothing to link to, so its block ends without a
  // signal line. That leaves no moving level, and the output is compared without steady_levels.
  SimProcess v21({"rp"}, {"--protocol", "2.1"});
  const auto mid = run_omvela({"status", "--no-names", v21.addr(0)});
  ASSERT_EQ(mid.code, 0) << mid.err;
  EXPECT_EQ(mid.out,
            "RP  " + v21.addr(0) + "\n"
            "    firmware     HMI 2.1 \u00B7 OMVELA 1.6 (protocol 2.1)\n"
            "    link         not linked\n"
            "    channel      149 \u00B7 zone Europe (unlicensed)\n"
            "    power (TPC)  5\n"
            "    interface    Analog\n"
            "    battery      external power\n"
            "    audio        mute off \u00B7 delay 0.00 ms (0 samples) [off] \u00B7 RX attenuator off\n"
            "    options      Quenzo off\n"
            "\n");
}

TEST(StatusCommand, FailingUnitKeepsItsPlaceAndTheCommandSucceeds) {
  SimProcess sim({"tx", "rx"});
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  // The dead address stands between working units, and the receiver is named twice, to show that
  // blocks keep argument order and that repeats are not merged.
  const auto run = run_omvela({"status", "--no-names", sim.addr(1), closed, sim.addr(0), sim.addr(1)});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string& out = run.out;
  const auto rx_block = out.find("RX  " + sim.addr(1) + "\n");
  const auto failure = out.find(closed + ": I/O error: Connection refused\n\n");
  const auto tx_block = out.find("TX  " + sim.addr(0) + "\n");
  // Starting one past the first match makes the search find the second block of the same receiver.
  const auto rx_again = out.find("RX  " + sim.addr(1) + "\n", rx_block + 1);
  const auto tree = out.find("System\n");
  ASSERT_NE(failure, std::string::npos) << out;
  // A block that was not found has position npos, the largest size_t, so it fails the comparison
  // in which it stands on the left.
  EXPECT_LT(rx_block, failure);
  EXPECT_LT(failure, tx_block);
  EXPECT_LT(tx_block, rx_again);
  EXPECT_LT(rx_again, tree);
  // The same receiver listed twice is twice a member.
  EXPECT_NE(out.find("  TX " + sim.addr(0) + " \u00B7 channel 149\n     \u251C RX " + sim.addr(1)), std::string::npos) << out;
  // The search starts just after the failure line's beginning, so any later mention of the
  // address, in the tree or elsewhere, fails the test.
  EXPECT_EQ(out.find(closed, failure + 1), std::string::npos) << "a failed unit is not in the tree";
}

TEST(StatusCommand, OnlyFailuresStillSucceedAndOneUnitHasNoTree) {
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  const auto failed = run_omvela({"status", "--no-names", closed});
  EXPECT_EQ(failed.code, 0);
  EXPECT_EQ(failed.out, closed + ": I/O error: Connection refused\n\n");

  // This unit answers, so the missing tree comes from there being just one unit and not from a
  // failure.
  SimProcess sim({"tx"});
  const auto one = run_omvela({"status", "--no-names", sim.addr(0)});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out.find("System"), std::string::npos);
}

TEST(StatusCommand, NamesFromTheWiFiModuleCannotDriveTheTerminal) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor web(io, {asio::ip::make_address("127.0.0.1"), 0});
  // The port must be read before the acceptor is moved into the coroutine below.
  const std::string web_port = std::to_string(web.local_endpoint().port());
  // A tab, DEL and the one-byte control sequence introducer (C1), each valid in XML: the
  // tab is a name's own and shows escaped, the other two are dropped.
  sim::SimModule module("Stage\t\x7f\u009b2J left", "OMVELA-TX-0001");
  asio::co_spawn(io, sim::accept_module_connections(std::move(web), std::move(module)), asio::detached);
  // run_omvela blocks this thread until the command ends, so the module needs a thread of its own
  // to answer. The coroutine is spawned first because run() returns at once when there is no work.
  std::thread runner([&] { io.run(); });

  SimProcess sim({"tx"});
  const auto named = run_omvela({"--http-port", web_port, "status", sim.addr(0)});
  EXPECT_EQ(named.code, 0) << named.err;
  // The tab becomes a backslash and a "t", DEL and the control introducer vanish, and the "2J"
  // that followed them is left as plain text.
  EXPECT_TRUE(named.out.starts_with("TX  " + sim.addr(0) + "  \"Stage\\t2J left\"\n")) << named.out;

  // A module that does not answer leaves the block without a name.
  const auto unnamed = run_omvela({"--http-port", std::to_string(closed_port()), "status", sim.addr(0)});
  EXPECT_TRUE(unnamed.out.starts_with("TX  " + sim.addr(0) + "\n")) << unnamed.out;

  // The accept loop would keep run() going, so the context is stopped before the join. The checks
  // since the thread started are EXPECT and not ASSERT, because an early return would destroy a
  // joinable thread and terminate the process.
  io.stop();
  runner.join();
}

TEST(StatusCommand, BadAddressAnywhereFailsBeforeAnyUnitIsAsked) {
  // The first address is well formed, so asking units in turn would have printed a line for it.
  // Empty output shows that all addresses are parsed first, and a bad one gives code 1, whereas an
  // unreachable unit still gives 0.
  const auto run = run_omvela({"status", "--no-names", "127.0.0.1:9", "unit7"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: \"unit7\" is not an IP address (or IP:PORT)\n");
}

}  // namespace
}  // namespace omvela::testing
