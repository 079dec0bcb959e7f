// The channel listing of `channels`: exact columns for every kind of row.
#include "print/channel_text.hpp"

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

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
  const std::string europe = channels_text(Zone::EuropeLicensed);
  EXPECT_TRUE(europe.starts_with("Channels in zone Europe (licensed):\n   36  not allowed            \n"));
  EXPECT_TRUE(europe.ends_with("  165  allowed     no TPC     \n"));
}

TEST(ChannelsText, ZonesThatAllowNothing) {
  std::string none_rows;
  for (int ch : {36, 40, 44, 48, 149, 153, 157, 161, 165}) none_rows += fmt::format("  {:>3}  not allowed            \n", ch);
  EXPECT_EQ(channels_text(Zone::None), "Channels in zone none:\n" + none_rows);
  EXPECT_EQ(channels_text(Zone::other(9)), "Channels in zone zone 9:\n" + none_rows);
}

}  // namespace
}  // namespace omvela::cli
