// `raw`: the frame read from hex and the listening time, both refused before any
// connection when they make no sense.
#include "commands/raw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace omvela::cli {
namespace {

TEST(RawFrame, HexIsPaddedToFiveBytesAndNeverLonger) {
  struct Case {
    const char* hex;
    std::variant<CommandFrame, std::string> expect;
  };
  const Case cases[] = {
      {"16", CommandFrame{0x16, 0, 0, 0, 0}},
      {"16-00:00,00 00", CommandFrame{0x16, 0, 0, 0, 0}},
      {"95 02", CommandFrame{0x95, 0x02, 0, 0, 0}},
      {"aBcDeF0102", CommandFrame{0xAB, 0xCD, 0xEF, 0x01, 0x02}},
      {"", CommandFrame{0, 0, 0, 0, 0}},
      {"1", std::string("\"1\" is not hex")},
      {"zz", std::string("\"zz\" is not hex")},
      {"16\t00", std::string("\"16\\t00\" is not hex")},
      {"01 02 03 04 05 06", std::string("commands are 5 bytes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const auto frame = raw_frame(c.hex);
    if (const auto* want = std::get_if<CommandFrame>(&c.expect)) {
      ASSERT_TRUE(frame.has_value()) << frame.error().full();
      EXPECT_EQ(*frame, *want);
    } else {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().full(), std::get<std::string>(c.expect));
    }
  }
}

TEST(RawFrame, ListenTimeMustBeAFiniteCountOfSeconds) {
  EXPECT_EQ(listen_time(0).value(), std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(listen_time(0.25).value(), std::chrono::milliseconds(250));
  // Far beyond what a clock holds: cut, never wrapped round to a short or negative wait.
  EXPECT_GT(listen_time(1e18).value(), std::chrono::hours(24 * 365 * 50));
  for (double bad : {-1.0, -0.001, std::nan(""), std::numeric_limits<double>::infinity(), 18446744073709551616.0}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(listen_time(bad).has_value());
  }
}

}  // namespace
}  // namespace omvela::cli
