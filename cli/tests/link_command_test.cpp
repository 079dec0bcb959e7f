// link, unlink and linking-mode against simulated units: one line per receiver, the
// failures counted at the end, and checks before any unit is switched.
#include "cli/tests/omvela_process.hpp"
#include "cli/tests/units_sim_fixture.hpp"

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

using testing::closed_port;
using testing::frames_sent;
using testing::LocalUnits;
using testing::run_omvela;

bool toggled_linking(const std::string& err) {
  for (const std::string& f : frames_sent(err))
    if (f == "95 02 00 00 00") return true;
  return false;
}

TEST(LinkCommand, LinksReceiversAndReportsEachOne) {
  LocalUnits units({DeviceType::Tx, DeviceType::Tx, DeviceType::Rx, DeviceType::Rp});
  const std::string tx = units.addr(1), rx = units.addr(2), rp = units.addr(3);
  // The receiver and the repeater start linked to the first transmitter.
  auto linked = run_omvela({"link", "--tx", tx, rx, rp});
  EXPECT_EQ(linked.code, 0) << linked.err;
  EXPECT_EQ(linked.out, "Linking 2 unit(s) to " + tx + " ...\n  " + rx + ": linked\n  " + rp + ": linked\n");

  // No time at all: nobody is asked, everybody fails, already linked or not.
  auto no_time = run_omvela({"link", "--timeout", "0", "--tx", tx, rx});
  EXPECT_EQ(no_time.code, 1);
  EXPECT_EQ(no_time.out, "Linking 1 unit(s) to " + tx + " ...\n  " + rx + ": FAILED\n");
  EXPECT_TRUE(no_time.err.ends_with("error: 1 unit(s) did not link\n")) << no_time.err;
}

TEST(LinkCommand, WrongUnitsFailBeforeAnyLinkingMode) {
  LocalUnits units({DeviceType::Tx, DeviceType::Rx});
  const std::string tx = units.addr(0), rx = units.addr(1);
  auto itself = run_omvela({"--trace", "link", "--tx", tx, rx, tx});
  EXPECT_EQ(itself.code, 1);
  EXPECT_EQ(itself.out, "Linking 2 unit(s) to " + tx + " ...\n");
  EXPECT_TRUE(itself.err.ends_with("error: " + tx + " is not a receiver or repeater\n")) << itself.err;
  EXPECT_FALSE(toggled_linking(itself.err));

  const std::string dead = "127.0.0.1:" + std::to_string(closed_port());
  auto unreachable = run_omvela({"link", "--tx", tx, rx, dead});
  EXPECT_EQ(unreachable.code, 1);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_TRUE(unreachable.err.starts_with("error: connecting to " + dead + ": ")) << unreachable.err;
}

TEST(UnlinkAndLinkingMode, ReportTheLinkStateAfterwards) {
  LocalUnits units({DeviceType::Tx, DeviceType::Rx});
  const std::string tx = units.addr(0), rx = units.addr(1);
  auto unlinked = run_omvela({"unlink", rx});
  EXPECT_EQ(unlinked.code, 0) << unlinked.err;
  // A fresh session holds no status unless the unit sent one by itself.
  EXPECT_TRUE(unlinked.out == rx + ": unlinked\n" || unlinked.out == rx + ": not linked\n") << unlinked.out;

  auto on = run_omvela({"linking-mode", tx, "on"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out, tx + ": linking mode\n");
  auto again = run_omvela({"--trace", "linking-mode", tx, "on"});
  EXPECT_EQ(again.out, tx + ": linking mode\n");
  EXPECT_FALSE(toggled_linking(again.err)) << again.err;
  auto off = run_omvela({"linking-mode", tx, "off"});
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_NE(off.out.find(tx + ": "), std::string::npos);
  EXPECT_EQ(off.out.find("linking mode"), std::string::npos) << off.out;
}

}  // namespace
}  // namespace omvela::cli
