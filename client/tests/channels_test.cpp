/*
 * Pins the channel plan of each kind of zone by turning rows into short text and comparing it with
 * lists written out by hand. The first test compares whole plans, so a missing, extra or reordered
 * channel fails as well as a wrong row. The second looks up single channels and holds the lookup
 * and the zone-independent validity check to the same answer.
 */
#include "client/src/wire/channels.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace omvela {
namespace {

// One line per row: "40 yes -3..0 Limited Transmission Power available".
std::string show(const ChannelInfo& c) {
  std::string s = fmt::format("{} {}", c.channel, c.allowed ? "yes" : "no");
  // An absent power range or note adds nothing, not even a space, so "36 no" also says that the
  // row has neither.
  if (c.tpc) s += fmt::format(" {}..{}", c.tpc->lowest, c.tpc->highest);
  if (c.note) s += fmt::format(" {}", *c.note);
  return s;
}

std::vector<std::string> show(const ChannelPlan& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan) out.push_back(show(c));
  return out;
}

TEST(ChannelPlans, EveryZone) {
  using V = std::vector<std::string>;
  const V usa = {"36 no", "40 yes -3..0 Limited Transmission Power available", "44 yes -3..10", "48 yes -3..10",
                 "149 yes -3..10", "153 yes -3..10", "157 yes -3..10", "161 yes -3..10", "165 yes -3..10"};
  const V canada = {"36 yes Indoor", "40 yes Indoor", "44 yes Indoor", "48 yes Indoor", "149 yes -3..10",
                    "153 yes -3..10", "157 yes -3..10", "161 yes -3..10", "165 yes -3..10"};
  const V europe = {"36 no", "40 no", "44 no", "48 no", "149 yes", "153 yes", "157 yes", "161 yes", "165 yes"};
  const V closed = {"36 no", "40 no", "44 no", "48 no", "149 no", "153 no", "157 no", "161 no", "165 no"};
  struct Case {
    Zone zone;
    // A reference to one of the lists above, which must outlive the table; both European zones
    // share one list.
    const V& want;
  };
  const Case cases[] = {
      {Zone::Usa, usa},
      {Zone::Canada, canada},
      {Zone::EuropeUnlicensed, europe},
      {Zone::EuropeLicensed, europe},
      {Zone::None, closed},
      // An Other zone whose code matches a named one is still no named zone.
      {Zone::from_code(5), closed},
      {Zone::other(1), closed},
      {Zone::from_code(255), closed},
  };
  for (const auto& c : cases) EXPECT_EQ(show(zone_channels(c.zone)), c.want) << to_debug(c.zone);
}

TEST(ChannelPlans, FindAndValidate) {
  struct Case {
    Zone zone;
    std::uint8_t channel;
    const char* want;  // nullptr: not a channel of any plan
  };
  const Case cases[] = {
      {Zone::Usa, 36, "36 no"},
      {Zone::Usa, 40, "40 yes -3..0 Limited Transmission Power available"},
      {Zone::Canada, 44, "44 yes Indoor"},
      {Zone::Canada, 149, "149 yes -3..10"},
      {Zone::EuropeLicensed, 165, "165 yes"},
      {Zone::EuropeUnlicensed, 36, "36 no"},
      {Zone::from_code(9), 157, "157 no"},
      {Zone::Usa, 52, nullptr},
      {Zone::Usa, 0, nullptr},
      {Zone::Canada, 151, nullptr},
      {Zone::None, 169, nullptr},
  };
  for (const auto& c : cases) {
    // A refused channel still has a row: 36 in the Usa zone is found as "36 no". A channel outside
    // the plans, such as 52, comes back empty. Validity asks about that alone, so 157 is valid
    // even in a zone that refuses it.
    auto row = find_channel(c.zone, c.channel);
    EXPECT_EQ(is_valid_channel(c.channel), c.want != nullptr) << int(c.channel);
    if (c.want) {
      ASSERT_TRUE(row) << int(c.channel);
      EXPECT_EQ(show(*row), c.want);
    } else {
      EXPECT_FALSE(row) << int(c.channel);
    }
  }
}

}  // namespace
}  // namespace omvela
