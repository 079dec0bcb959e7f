// What `set` reads from the command line and sends: the words and delay texts, the
// checks they reach before anything is sent, and the answers printed.
#include "cli/src/commands/set.hpp"
#include "cli/tests/omvela_process.hpp"
#include "client/tests/status_fixture.hpp"
#include "cli/tests/units_sim_fixture.hpp"
#include "client/tests/scripted_unit.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

// Checks `set` at two levels: plan_setting is called directly on hand-built statuses, then the
// omvela executable is run against units served by the test process. The end-to-end tests share a
// pattern: a table of argument lists is run in order, and exit code, stdout and stderr are
// compared for each row. With --trace on the command line, stderr also carries the frames written,
// which frames_sent extracts and sent_opcode matches by their first bytes. Units from LocalUnits
// live for a whole test, so its rows share them; scripted units are built anew for each row.
Status unit(DeviceType kind, std::optional<Zone> zone, std::uint8_t channel = 149, LinkState link = LinkState::NoLink) {
  return testing::checked_status(kind, zone, channel, link);
}

struct Case {
  const char* what;
  Setting setting;
  Status status;
  bool force;
  std::variant<Command, std::string> expect;  // the command sent, or the refusal
};

// The checks themselves have their table with the library's setting checks; here the
// words and delay texts a user types, and that they reach those checks.
TEST(SetPlan, ReadsTheWordsAndDelaysThenChecksAgainstTheUnit) {
  const auto tx_usa = unit(DeviceType::Tx, Zone::Usa);
  const auto rx = unit(DeviceType::Rx, Zone::Usa);
  // Delays are planned in samples, 48 to the millisecond: 12.5 ms gives 600 and 3000 ms gives
  // 144000, the largest accepted. The row with 144001 is one above that count and fails even when
  // forced, while channel 36 goes through once forced.
  const Case cases[] = {
      {"channel the zone forbids", setting::Channel{36}, tx_usa, false,
       std::string("channel 36 is not allowed in zone USA (use --force to send it anyway)")},
      {"forced past the plan", setting::Channel{36}, tx_usa, true, Command::set_channel(36)},
      {"receivers have no TPC", setting::Tpc{5}, rx, false, std::string("only transmitters and repeaters have a TPC setting")},

      {"delay on, any case", setting::Delay{"ON"}, rx, false, Command::set_delay_active(true)},
      {"delay off, any case", setting::Delay{"Off"}, rx, false, Command::set_delay_active(false)},
      {"longest delay", setting::Delay{"3000ms"}, rx, false, Command::set_delay(144000)},
      {"upper-case units read", setting::Delay{"12.5MS"}, rx, false, Command::set_delay(600)},
      {"past the longest delay", setting::Delay{"3001ms"}, rx, false, std::string("the maximum delay is 3000 ms")},
      {"--force does not lengthen it", setting::Delay{"144001"}, rx, true, std::string("the maximum delay is 3000 ms")},
      {"unknown unit", setting::Delay{"5x"}, rx, false, std::string("unknown delay unit \"x\" (use ms, spl, m or ft)")},

      {"mute", setting::Mute{StateArg::On}, rx, false, Command::mute(true)},
      {"zone by its alias", setting::Zone{*parse_value_word<ZoneArg>("eu")}, tx_usa, false,
       Command::set_zone(Zone::EuropeUnlicensed)},
      {"licensed Europe", setting::Zone{ZoneArg::EuropeLicensed}, tx_usa, false, Command::set_zone(Zone::EuropeLicensed)},
      {"attenuator", setting::RxAttenuator{StateArg::Off}, rx, false, Command::set_rx_attenuator(false)},
      {"auto reboot", setting::AutoReboot{StateArg::On}, rx, false, Command::set_auto_reboot(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = plan_setting(c.setting, c.status, c.force);
    if (const auto* command = std::get_if<Command>(&c.expect)) {
      // The streamed text is evaluated only when the assertion fails, so plan.error() is read only
      // when there is an error. ASSERT also keeps the next line from dereferencing an empty plan,
      // at the cost of skipping the remaining rows.
      ASSERT_TRUE(plan.has_value()) << plan.error().full();
      EXPECT_EQ(to_debug(plan->command), to_debug(*command));
    } else {
      ASSERT_FALSE(plan.has_value()) << to_debug(plan->command);
      EXPECT_EQ(plan.error().full(), std::get<std::string>(c.expect));
    }
  }
  // Channel 153 is allowed here without force, so a link does not block the change: the plan
  // succeeds and only carries linked_note.
  const auto linked = plan_setting(setting::Channel{153}, unit(DeviceType::Rx, Zone::Usa, 149, LinkState::Linked), false);
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(linked->linked_note);
}

using testing::frames_sent;
using testing::LocalUnits;
using testing::run_omvela;

// Compares hex text from the start of each frame, so the caller chooses how strict to be: "38"
// matches a channel command with any value, "38 99" only channel 153 (0x99).
bool sent_opcode(const std::string& err, std::string_view opcode) {
  for (const std::string& frame : frames_sent(err))
    if (frame.starts_with(opcode)) return true;
  return false;
}

// Against simulated units (protocol 4.0, zone Europe (unlicensed), channel 149, the
// receiver linked to the transmitter): each setting goes out and its answer is shown.
TEST(SetCommand, SendsEachSettingAndPrintsTheAnswer) {
  LocalUnits units({DeviceType::Tx, DeviceType::Rx});
  const std::string tx = units.addr(0), rx = units.addr(1);
  struct Case {
    std::vector<std::string> args;
    std::string out;  // the whole output; for a status answer, one line of the block
    std::string_view opcode;
    bool note;
  };
  // Values go out in hex, the delay low byte first: 600 samples is 0x0258, sent as 58 02 00 00.
  // The note is expected only for the receiver's channel change, because that receiver is linked.
  const Case cases[] = {
      {{tx, "channel", "153"}, tx + ": channel 153\n", "38 99", false},
      {{rx, "channel", "157"}, rx + ": channel 157\n", "38 9D", true},
      {{"--force", tx, "tpc", "7"}, tx + ": TPC 7\n", "52 07", false},
      {{rx, "delay", "12.5ms"}, "12.50 ms (600 samples)", "11 58 02 00 00", false},
      {{rx, "delay", "OFF"}, "", "0E 00", false},
      {{rx, "mute", "on"}, rx + ": mute on\n", "1A", false},
      {{tx, "zone", "usa"}, tx + ": zone USA\n", "2F 01", false},
      {{rx, "rx-attenuator", "on"}, rx + ": RX attenuator on\n", "6C 01", false},
      {{rx, "auto-reboot", "on"}, rx + ": auto reboot on\n", "9B 01", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--trace", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto run = run_omvela(args);
    EXPECT_EQ(run.code, 0) << run.err;
    // A trailing newline in the expected text marks it as the whole output; without one it is
    // searched for inside the status block.
    if (c.out.ends_with('\n')) {
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
    EXPECT_TRUE(sent_opcode(run.err, c.opcode)) << run.err;
    EXPECT_EQ(run.err.find(kLinkedNote) != std::string::npos, c.note) << run.err;
  }
}

// A unit that answers a setting with the value it kept, or stores another delay than
// the one asked for: the change did not happen, and the command fails with what the
// unit reports.
TEST(SetCommand, AnAnswerWithAnotherValueFails) {
  struct Case {
    std::vector<std::string> setting;
    CommandKind kind;
    testing::Reaction reaction;
    std::string error;
  };
  const auto kept = [](UnitMessage m) {
    testing::Reaction r;
    r.ignore = true;
    r.answers = std::vector<UnitMessage>{std::move(m)};
    return r;
  };
  const auto stores = [](Command instead) {
    testing::Reaction r;
    r.instead = instead;
    return r;
  };
  // In the delay row 600 samples are asked for and 300 stored; 300 / 48 gives the 6.25 ms in the
  // error.
  const Case cases[] = {
      {{"mute", "on"}, CommandKind::Mute, kept(msg::Mute{false}), "the unit reports mute off"},
      {{"channel", "153"}, CommandKind::SetChannel, kept(msg::Channel{149}), "the unit reports channel 149"},
      {{"delay", "12.5ms"}, CommandKind::SetDelay, stores(Command::set_delay(300)),
       "the unit reports a delay of 6.25 ms (300 samples)"},
  };
  for (const Case& c : cases) {
    // The reaction is chosen per command: only the setting under test gets the scripted one, so
    // the status exchange before it runs normally. The lambda holds c by reference, which is valid
    // because the unit is destroyed at the end of the same iteration.
    testing::ScriptedUnit unit(DeviceType::Rx, Protocol::V4_0, [&](const Command& command) {
      return command.kind == c.kind ? c.reaction : testing::Reaction{};
    });
    std::vector<std::string> args{"set", unit.id()};
    args.insert(args.end(), c.setting.begin(), c.setting.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto run = run_omvela(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("error: " + c.error + "\n")) << run.err;
  }
}

TEST(SetCommand, RefusedValuesSendNothing) {
  LocalUnits units({DeviceType::Tx, DeviceType::Rx});
  LocalUnits old_units({DeviceType::Rx}, Protocol::V1);
  const std::string tx = units.addr(0), rx = units.addr(1);
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string_view opcode;  // must not go out
  };
  // Opcodes stand without a value here, since no command of that kind may go out. Force lifts the
  // zone's refusal of channel 36 but not that of 52, which is outside the listed channels. The TPC
  // row relies on the channel still being 149, which holds because the refused rows before it
  // changed nothing.
  const Case cases[] = {
      {{tx, "channel", "36"}, "channel 36 is not allowed in zone Europe (unlicensed) (use --force to send it anyway)", "38"},
      {{"--force", tx, "channel", "52"}, "channel 52 is not one of [36, 40, 44, 48, 149, 153, 157, 161, 165]", "38"},
      {{rx, "delay", "3001ms"}, "the maximum delay is 3000 ms", "11"},
      {{"--force", rx, "tpc", "5"}, "only transmitters and repeaters have a TPC setting", "52"},
      {{tx, "tpc", "5"}, "TPC is not available on channel 149 in zone Europe (unlicensed)", "52"},
      {{old_units.addr(0), "mute", "on"}, "Mute(true) needs HMI firmware 2.0 or later; this unit runs protocol 1", "1A"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--trace", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto run = run_omvela(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("error: " + c.error + "\n")) << run.err;
    // Guards the next check: with no frames in the trace, the absence of the opcode would prove
    // nothing.
    EXPECT_FALSE(frames_sent(run.err).empty()) << "the status was not read";
    EXPECT_FALSE(sent_opcode(run.err, c.opcode)) << run.err;
  }
}

}  // namespace
}  // namespace omvela::cli
