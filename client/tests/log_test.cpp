#include "client/src/lib/log.hpp"

#include <gtest/gtest.h>

namespace omvela::log {
namespace {

TEST(LogFilter, Directives) {
  struct Case {
    const char* filter;
    const char* target;
    Level want;
  };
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

TEST(LogColour, OnlyOnATerminalAndNeverWithNoColor) {
  struct Case {
    bool terminal;
    std::optional<std::string> no_color;
    bool colour;
  };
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
