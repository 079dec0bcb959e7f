// The channel listing of `channels`: exact columns for every kind of row.
#include "cli/tests/omvela_process.hpp"
#include "cli/src/print/channel_text.hpp"

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

// The whole text is compared, padding included. The channel is right-aligned to three places after
// two blanks, the status fills 11 places and the TPC text 10, each followed by a blank, so a row
// without a note still ends in blanks.
TEST(ChannelsText, Usa) {
  EXPECT_EQ(channels_text(Zone::Usa),
            "Channels in zone USA:\n"
            "   36  not allowed            \n"
            "   40  allowed     TPC -3..0  Limited Transmission Power available\n"
            "   44  allowed     TPC -3..10 \n"
            "   48  allowed     TPC -3..10 \n"
            "  149  allowed     TPC -3..10 \n"
            "  153  allowed     TPC -3..10 \n"
            "  157  allowed     TPC -3..10 \n"
            "  161  allowed     TPC -3..10 \n"
            "  165  allowed     TPC -3..10 \n");
}

TEST(ChannelsText, CanadaAndEurope) {
  EXPECT_EQ(channels_text(Zone::Canada),
            "Channels in zone Canada:\n"
            "   36  allowed     no TPC     Indoor\n"
            "   40  allowed     no TPC     Indoor\n"
            "   44  allowed     no TPC     Indoor\n"
            "   48  allowed     no TPC     Indoor\n"
            "  149  allowed     TPC -3..10 \n"
            "  153  allowed     TPC -3..10 \n"
            "  157  allowed     TPC -3..10 \n"
            "  161  allowed     TPC -3..10 \n"
            "  165  allowed     TPC -3..10 \n");
  // Only the two ends are checked: the heading with refused channel 36, and channel 165 as the
  // last row.
  const std::string europe = channels_text(Zone::EuropeLicensed);
  EXPECT_TRUE(europe.starts_with("Channels in zone Europe (licensed):\n   36  not allowed            \n"));
  EXPECT_TRUE(europe.ends_with("  165  allowed     no TPC     \n"));
}

TEST(ChannelsText, ZonesThatAllowNothing) {
  std::string none_rows;
  // A zone that allows nothing still prints a row for each of the nine channels, in this order.
  for (int ch : {36, 40, 44, 48, 149, 153, 157, 161, 165}) none_rows += fmt::format("  {:>3}  not allowed            \n", ch);
  EXPECT_EQ(channels_text(Zone::None), "Channels in zone none:\n" + none_rows);
  // The heading puts "zone " before the name, and this zone's name is itself "zone 9", hence the
  // doubled word.
  EXPECT_EQ(channels_text(Zone::other(9)), "Channels in zone zone 9:\n" + none_rows);
}

}  // namespace
}  // namespace omvela::cli

// --- the command, end to end ---------------------------------------------------------
namespace omvela::testing {
namespace {

TEST(ChannelsCommand, ZoneGivenWinsAndTheUnitIsNotContacted) {
  // No unit is started at that address, so the exit code of 0 rests on the option alone; "eu"
  // selects the unlicensed table.
  const auto run = run_omvela({"channels", "--zone", "eu", "127.0.0.1:9"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, cli::channels_text(Zone::EuropeUnlicensed));
}

TEST(ChannelsCommand, ZoneReadFromTheUnit) {
  SimProcess sim({"tx"});
  const auto run = run_omvela({"channels", sim.addr(0)});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, cli::channels_text(Zone::EuropeUnlicensed));
}

TEST(ChannelsCommand, Refusals) {
  const auto nothing = run_omvela({"channels"});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.err, "error: give a unit address or --zone\n");

  // Speaking protocol 1, the simulated unit has no zone to give, and the command must fail without
  // printing a partial table.
  SimProcess v1({"rx"}, {"--protocol", "1"});
  const auto old = run_omvela({"channels", v1.addr(0)});
  EXPECT_EQ(old.code, 1);
  EXPECT_EQ(old.out, "");
  EXPECT_EQ(old.err, "error: this unit does not report a zone; pass --zone\n");

  // An unknown zone name is a usage error and exits with 2, while the two refusals above exit with
  // 1.
  const auto bad = run_omvela({"channels", "--zone", "Europe"});
  EXPECT_EQ(bad.code, 2);
}

}  // namespace
}  // namespace omvela::testing
