// `omvela sim` end to end: its banner, the units it starts, Ctrl-C, and its failures.
#include "cli/tests/omvela_process.hpp"

#include <gtest/gtest.h>

namespace omvela::testing {
namespace {

// Runs the simulator as a separate process and judges it from outside, by its printed banner, its
// exit codes and what other omvela commands see of its units. SimProcess supplies the addresses
// and MACs that the expected texts are built from, so no port is fixed here. `status` serves as
// the probe for links, since its closing tree shows which receiver follows which transmitter.
// Cases that must not start use run_omvela directly and expect code 1 for a failed start or 2 for
// a refused argument.
TEST(SimCommand, DefaultsToATransmitterAndALinkedReceiverUntilCtrlC) {
  SimProcess sim({});
  const std::string tx = sim.addr(0), rx = sim.addr(1);
  EXPECT_EQ(sim.process().out(),
            "Simulating protocol 4.0:\n"
            "  TX  " + tx + "\n"
            "  RX  " + rx + "\n"
            "\n"
            "Try:  omvela status " + tx + " " + rx + "\n"
            "Ctrl-C to stop.\n");
  const auto status = run_omvela({"status", "--no-names", rx});
  EXPECT_NE(status.out.find("    link         linked \u00B7 to TX " + sim.mac(0) + "\n"), std::string::npos) << status.out;
  EXPECT_EQ(sim.stop(), 0);
  // The searched text is 16 characters long, so the sum is the position just after it and must
  // equal the output's size.
  EXPECT_EQ(sim.process().out().find("Ctrl-C to stop.\n") + 16, sim.process().out().size()) << "nothing after Ctrl-C";
  EXPECT_EQ(run_omvela({"status", "--no-names", tx}).out, tx + ": I/O error: Connection refused\n\n");
}

TEST(SimCommand, ReceiversLinkToTheFirstTransmitterWhereverItStands) {
  SimProcess sim({"rx", "tx", "tx", "rp"}, {"--protocol", "3"});
  EXPECT_NE(sim.process().out().find("Simulating protocol 3.0:\n  RX  " + sim.addr(0) + "\n  TX  " + sim.addr(1) +
                                     "\n  TX  " + sim.addr(2) + "\n  RP  " + sim.addr(3) + "\n"),
            std::string::npos)
      << sim.process().out();
  const auto run = run_omvela({"status", "--no-names", sim.addr(0), sim.addr(1), sim.addr(2), sim.addr(3)});
  EXPECT_NE(run.out.find("System\n"
                         "  TX " + sim.addr(1) + " \u00B7 channel 149\n"
                         "     \u251C RX " + sim.addr(0)),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("     \u2514 RP " + sim.addr(3) + " \u00B7 signal "), std::string::npos) << run.out;
  // The blank line straight after the second transmitter shows that it has no followers, although
  // it runs on the same channel as the first.
  EXPECT_NE(run.out.find("  TX " + sim.addr(2) + " \u00B7 channel 149\n\n"), std::string::npos) << run.out;
}

TEST(SimCommand, ReceiversWithoutTransmitterStartUnlinked) {
  SimProcess sim({"rx", "rx"});
  const auto run = run_omvela({"status", "--no-names", sim.addr(0), sim.addr(1)});
  EXPECT_TRUE(run.out.ends_with("System\n"
                                "  RX " + sim.addr(0) + ": not linked\n"
                                "  RX " + sim.addr(1) + ": not linked\n\n"))
      << run.out;
}

// Each process's units have addresses of their own: a receiver of one set is never
// taken for a follower of another set's transmitter, and no link forms across sets.
TEST(SimCommand, SeparateSimulatorsNeverShareAddresses) {
  SimProcess a({"tx", "rx"});
  SimProcess b({"tx", "rx"});
  EXPECT_NE(a.mac(0), b.mac(0));
  const auto run = run_omvela({"status", "--no-names", a.addr(0), a.addr(1), b.addr(0), b.addr(1)});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto tree_at = run.out.find("System\n");
  ASSERT_NE(tree_at, std::string::npos) << run.out;
  // Each address also heads its unit's own block, so the search for duplicates has to be confined
  // to the tree.
  const std::string tree = run.out.substr(tree_at);
  EXPECT_NE(tree.find("  TX " + a.addr(0) + " \u00B7 channel 149\n     \u2514 RX " + a.addr(1) + " "), std::string::npos)
      << tree;
  EXPECT_NE(tree.find("  TX " + b.addr(0) + " \u00B7 channel 149\n     \u2514 RX " + b.addr(1) + " "), std::string::npos)
      << tree;
  for (const auto& rx : {a.addr(1), b.addr(1)}) {
    // The first and last occurrence coincide only if there is a single one; the checks above have
    // already required that the address is present.
    EXPECT_EQ(tree.find(rx), tree.rfind(rx)) << rx << " listed under more than one transmitter\n" << tree;
  }

  const auto across = run_omvela({"link", "--tx", a.addr(0), b.addr(1), "--timeout", "1"});
  EXPECT_EQ(across.code, 1) << across.out << across.err;
  EXPECT_NE(across.out.find("FAILED"), std::string::npos) << across.out;
}

TEST(SimCommand, PortsInUseFailToStart) {
  SimProcess first({"tx", "rx"});
  // Units of one simulator take consecutive ports, so port() + 1 is held by the first simulator's
  // receiver.
  const auto second = run_omvela({"sim", "--port", std::to_string(first.port() + 1), "tx"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "error: starting the simulator: I/O error: Address already in use\n");
}

TEST(SimCommand, RefusedArguments) {
  const auto protocol = run_omvela({"sim", "--protocol", "5"});
  EXPECT_EQ(protocol.code, 2);
  EXPECT_NE(protocol.err.find("expected 1, 2.0, 2.1, 3.0 or 4.0"), std::string::npos) << protocol.err;

  const auto kind = run_omvela({"sim", "tx", "TX"});
  EXPECT_EQ(kind.code, 2);

  // The transmitter would get 65535 and leave the receiver no valid port. The port option itself
  // is acceptable, hence code 1 from starting and not 2 from parsing.
  const auto past_the_last_port = run_omvela({"sim", "--port", "65535", "tx", "rx"});
  EXPECT_EQ(past_the_last_port.code, 1);
  EXPECT_TRUE(past_the_last_port.err.starts_with("error: starting the simulator: ")) << past_the_last_port.err;
}

}  // namespace
}  // namespace omvela::testing
