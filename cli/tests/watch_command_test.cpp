// `omvela watch` end to end against simulated units, at the command's real timings. Each
// wait ends as soon as what it waits for is printed; the limits only stop a hung test.
#include "cli/tests/omvela_process.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace omvela::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

std::string watching(const std::string& addr) { return "watching " + addr + " (Ctrl-C to stop)\n"; }

TEST(WatchCommand, LinkedReceiverReportsItsSignalAndReconnectsAfterTheUnitGoesAway) {
  auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"tx", "rx"});
  const std::uint16_t port = sim->port();
  const std::string rx = sim->addr(1);
  OmvelaProcess watch({"watch", rx});

  ASSERT_TRUE(watch.wait_for("s  signal ", kPatience)) << watch.out() << watch.err();
  const std::string& out = watch.out();
  EXPECT_TRUE(out.starts_with("RX  " + rx + "\n    firmware     HMI 4.0")) << out;
  const auto block_end = out.find("\n\n");
  ASSERT_NE(block_end, std::string::npos);
  EXPECT_EQ(out.substr(block_end + 2, watching(rx).size()), watching(rx));
  // The replies to the status read come first, the first stamped at 0.0 s.
  EXPECT_NE(out.find(watching(rx) + "     0.0s  status: RX ch 149 linked battery 64% (charging)"),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"( +\d+\.\ds  signal \d+/55 from TX · 0/55 via RP\n)"))) << out;
  EXPECT_EQ(out.find("s  battery "), std::string::npos) << "battery reports only with -v";

  // The units go away: the watch says so, and keeps trying until they are back. Their
  // ports are held meanwhile, refusing connections, so that nothing else started on the
  // machine takes them before the units come back.
  sim.reset();
  auto held = std::make_optional<HeldPorts>(port, 2);
  ASSERT_TRUE(watch.wait_for("disconnected: closed by the unit; reconnecting\n", kPatience)) << watch.out();
  ASSERT_TRUE(watch.wait_for("; retrying in 3 s\n", kPatience, true)) << watch.err();
  EXPECT_TRUE(watch.err().starts_with("connecting to " + rx + ": ")) << watch.err();
  held.reset();
  sim = std::make_unique<SimProcess>(std::vector<std::string>{"tx", "rx"}, std::vector<std::string>{}, port);
  const auto before = watch.out().size();
  ASSERT_TRUE(watch.wait_for(watching(rx), kPatience, false, before)) << watch.out();
  ASSERT_NE(watch.out().find("RX  " + rx + "\n", before), std::string::npos) << "a fresh status block";

  watch.interrupt();
  EXPECT_EQ(watch.finish(kPatience), 0);
}

TEST(WatchCommand, TransmitterWithBatteryReportsWhenVerbose) {
  SimProcess sim({"tx"});
  OmvelaProcess watch({"-v", "watch", sim.addr(0)});
  ASSERT_TRUE(watch.wait_for("  battery 88% temperature normal (raw 1500)\n", kPatience)) << watch.out() << watch.err();
  EXPECT_NE(watch.out().find("s  TPC 5\n"), std::string::npos) << watch.out();
  EXPECT_NE(watch.out().find("s  link MAC " + sim.mac(0) + "\n"), std::string::npos) << watch.out();
  watch.interrupt();
  EXPECT_EQ(watch.finish(kPatience), 0);
  EXPECT_EQ(watch.out().find("signal"), std::string::npos) << "a transmitter is not asked for its signal";
}

TEST(WatchCommand, UnitThatIsOffIsRetriedUntilCtrlC) {
  const std::string off = "127.0.0.1:" + std::to_string(closed_port());
  OmvelaProcess watch({"watch", off});
  ASSERT_TRUE(watch.wait_for("connecting to " + off + ": I/O error: Connection refused; retrying in 3 s\n", kPatience, true))
      << watch.err();
  watch.interrupt();
  EXPECT_EQ(watch.finish(kPatience), 0);
  EXPECT_EQ(watch.out(), "");
}

}  // namespace
}  // namespace omvela::testing
