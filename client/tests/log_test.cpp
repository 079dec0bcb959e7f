/*
 * Tests the logging library in four independent parts: how a filter string picks a level for a
 * target, what a capture records under such a filter, how repeated lines are thinned out, and when
 * output is coloured. The first, third and last run tables of cases. The repeat test's table is
 * one sequence on a shared limiter, so its rows depend on their order.
 */
#include "client/src/lib/log.hpp"
#include "client/src/lib/repeat_limit.hpp"

#include <gtest/gtest.h>

namespace omvela::log {
namespace {

TEST(LogFilter, Directives) {
  struct Case {
    const char* filter;
    const char* target;
    Level want;
  };
  // The longest matching directive wins, and a name matches whole "::" segments: "omvela::wire"
  // does not cover "omvela::wirex", which falls back to info. With no bare level, an unmatched
  // target gets Error.
  const Case cases[] = {
      {"warn", "omvela_client::session", Level::Warn},
      {"info,omvela::wire=trace", "omvela::wire", Level::Trace},
      {"info,omvela::wire=trace", "omvela::wirex", Level::Info},
      {"info,omvela::wire=trace", "omvela_cli", Level::Info},
      {"omvela_client=debug", "omvela_client::xpico", Level::Debug},
      {"omvela_client=debug", "omvela_cli", Level::Error},
      {"debug,omvela_client=warn,omvela_client::sim=trace", "omvela_client::sim", Level::Trace},
      {"debug,omvela_client=warn,omvela_client::sim=trace", "omvela_client::link", Level::Warn},
      {"OFF", "x", Level::Off},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->level_for(c.target), c.want) << c.filter << " " << c.target;
  }
  for (auto bad : {"", "x=loud", "a b=info", "=info"}) EXPECT_FALSE(Filter::parse(bad)) << bad;
}

TEST(LogCapture, SeesOnlyWhatTheFilterLets) {
  Capture capture(*Filter::parse("info,omvela::wire=trace"));
  trace("omvela::wire", "{} -> {}", "127.0.0.1:10001", "79 00 00 00 00");
  debug("omvela_client::session", "hidden");
  warn("omvela_client::session", "shown {}", 1);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TRACE omvela::wire: 127.0.0.1:10001 -> 79 00 00 00 00");
  EXPECT_EQ(lines[1], "WARN omvela_client::session: shown 1");
}

// One warning kind under a burst of 3 and an interval of 10 s, on a clock of its own.
TEST(RepeatLimit, FirstFewThenOneAnIntervalCountingTheRest) {
  using namespace std::chrono_literals;
  struct Step {
    std::chrono::milliseconds at;
    bool write;
    // Expected only on a written line; a refused step reports 0 even while refusals add up.
    std::uint64_t left_out;
  };
  const Step steps[] = {
      {0ms, true, 0},     {1ms, true, 0},      {2ms, true, 0},  // the burst
      {3ms, false, 0},    {5000ms, false, 0},  {9999ms, false, 0},
      {10002ms, true, 3},  // an interval after the last line written: it counts the three
      {10003ms, false, 0}, {15000ms, false, 0},
      {20002ms, true, 2},
      // A whole interval without any: a new burst, the first line of it counting nothing.
      {30002ms, true, 0}, {30003ms, true, 0}, {30004ms, true, 0}, {30005ms, false, 0},
      // Quiet again with one left out: the next line says so.
      {40005ms, true, 1},
  };
  // Times are offsets from a fixed start, so nothing sleeps. The line at 10002 ms is 10 s after
  // the one at 2 ms, but refusals came in between, so no new burst opens and 10003 ms is refused.
  RepeatLimit limit(RepeatLimit::Options{3, 10s});
  const RepeatLimit::Clock::time_point start{};
  for (const auto& s : steps) {
    auto v = limit.admit(start + s.at);
    EXPECT_EQ(v.write, s.write) << s.at.count();
    EXPECT_EQ(v.left_out, s.left_out) << s.at.count();
  }
  // The line at 40005 ms opened a new burst, so 40006 and 40007 ms fill it and 40008 ms is the one
  // left out.
  limit.admit(start + 40006ms);
  EXPECT_EQ(limit.left_out(), 0u);
  limit.admit(start + 40007ms);
  limit.admit(start + 40008ms);
  EXPECT_EQ(limit.left_out(), 1u);
  EXPECT_EQ(left_out_note(0), "");
  EXPECT_EQ(left_out_note(7), " (7 more like it left out)");
}

TEST(LogColour, OnlyOnATerminalAndNeverWithNoColor) {
  struct Case {
    bool terminal;
    std::optional<std::string> no_color;
    bool colour;
  };
  // An empty value counts as unset, while "0" turns colour off just as "1" does.
  const Case cases[] = {
      {true, std::nullopt, true}, {true, "", true},  {true, "1", false},        {true, "0", false},
      {false, std::nullopt, false}, {false, "", false}, {false, "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_wanted(c.terminal, c.no_color), c.colour) << c.terminal << " " << c.no_color.value_or("(unset)");
  }
}

}  // namespace
}  // namespace omvela::log
