// identify, reboot and quenzo against simulated units: one line per unit, the first
// failure ends identify, and quenzo only toggles when the mode must change.
#include "cli/tests/omvela_process.hpp"
#include "cli/tests/units_sim_fixture.hpp"
#include "client/tests/scripted_unit.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

using testing::closed_port;
using testing::frames_sent;
using testing::LocalUnits;
using testing::run_omvela;

int count_sent(const std::string& err, std::string_view frame) {
  int n = 0;
  for (const std::string& f : frames_sent(err)) n += f == frame;
  return n;
}

TEST(IdentifyCommand, EachUnitInTurnStoppingAtTheFirstFailure) {
  LocalUnits units({DeviceType::Tx, DeviceType::Rx});
  auto both = run_omvela({"--trace", "identify", units.addr(0), units.addr(1)});
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(both.out, units.addr(0) + ": identifying (LEDs blink for a few seconds)\n" + units.addr(1) +
                          ": identifying (LEDs blink for a few seconds)\n");
  EXPECT_EQ(count_sent(both.err, "56 00 00 00 00"), 2) << both.err;

  const std::string dead = "127.0.0.1:" + std::to_string(closed_port());
  auto stopped = run_omvela({"identify", units.addr(0), dead, units.addr(1)});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_EQ(stopped.out, units.addr(0) + ": identifying (LEDs blink for a few seconds)\n");
  EXPECT_TRUE(stopped.err.starts_with("error: connecting to " + dead + ": ")) << stopped.err;

  auto none = run_omvela({"identify"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "");
}

TEST(QuenzoCommand, TogglesOnlyWhenTheModeDiffers) {
  LocalUnits units({DeviceType::Rx});
  const std::string rx = units.addr(0);
  auto already = run_omvela({"--trace", "quenzo", rx, "off"});
  EXPECT_EQ(already.code, 0) << already.err;
  EXPECT_EQ(already.out, rx + ": Quenzo mode is already off\n");
  EXPECT_EQ(count_sent(already.err, "95 01 00 00 00"), 0);

  auto on = run_omvela({"--trace", "quenzo", rx, "on"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out, rx + ": Quenzo mode on; the unit is restarting\n");
  EXPECT_EQ(count_sent(on.err, "95 01 00 00 00"), 1);

  // The unit comes back in its new mode.
  auto again = run_omvela({"quenzo", rx, "on"});
  EXPECT_EQ(again.out, rx + ": Quenzo mode is already on\n") << again.err;
}

// The unit answers the toggle with its status: one still in the old mode did not take
// it, and does not restart; one in the new mode, or one that restarts before answering,
// did.
TEST(QuenzoCommand, TheModeTheUnitAnswersTheToggleWithIsHeldToTheOneAsked) {
  struct Case {
    const char* name;
    std::optional<bool> answered;  // the mode of the status it answers with; none: it restarts unanswered
    int code;
    std::string out;  // after the address and ": "
    std::string err;
  };
  const Case cases[] = {
      {"the old mode", false, 1, "", "error: the unit reports Quenzo mode off\n"},
      {"the new mode", true, 0, "Quenzo mode on; the unit is restarting\n", ""},
      {"no answer, restarting", std::nullopt, 0, "Quenzo mode on; the unit is restarting\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::make_shared<Status>();
    testing::ScriptedUnit unit(DeviceType::Rx, Protocol::V4_0, testing::answers_quenzo(start, c.answered));
    *start = unit.unit().status;
    auto run = run_omvela({"quenzo", unit.id(), "on"});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out.empty() ? "" : unit.id() + ": " + c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(RebootCommand, PrintsOnlyOnceTheUnitTookIt) {
  LocalUnits units({DeviceType::Tx});
  auto done = run_omvela({"reboot", units.addr(0)});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, units.addr(0) + ": restarting\n");

  auto bad = run_omvela({"reboot", "unit-7"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "error: \"unit-7\" is not an IP address (or IP:PORT)\n");
}

}  // namespace
}  // namespace omvela::cli
