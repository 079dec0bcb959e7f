// Running out of descriptors: which failures count as that, and how often a shortage
// that lasts is told.
#include "client/src/lib/file_limit.hpp"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <cerrno>

namespace omvela {
namespace {

using namespace std::chrono_literals;

// The code of an error decides, not its wording: the last case reads like a shortage but carries
// no descriptor error, so it must not count.
TEST(FileLimit, OnlyAnExhaustedProcessOrSystemCountsAsAShortage) {
  struct Case {
    Error error;
    bool exhausted;
  };
  // EMFILE is the process's own limit reached, ENFILE the whole system's.
  const Case cases[] = {
      {Error::io(std::error_code(EMFILE, std::system_category())), true},
      {Error::io(std::error_code(ENFILE, std::system_category())), true},
      // As the sockets report it: through the asio error the connect or accept gave.
      {Error::io(boost::system::error_code(boost::asio::error::no_descriptors)), true},
      {Error::io(std::make_error_code(std::errc::connection_refused)), false},
      {Error::timeout("connecting to 127.0.0.1:10001"), false},
      {Error::other("Too many open files"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_limit::exhausted(c.error), c.exhausted) << to_string(c.error);
}

TEST(FileLimit, ALastingShortageIsToldAtOnceThenOncePerQuietSpellWithTheFailuresBetween) {
  file_limit::ShortageWarnings warnings(60s);
  // Every call is given its time as an offset from this one reading, so ten minutes pass without
  // any waiting.
  const auto t0 = file_limit::ShortageWarnings::Clock::now();
  const std::string reason = file_limit::shortage_reason();
  EXPECT_EQ(warnings.note("cannot reach 10.0.0.5", t0), "cannot reach 10.0.0.5: " + reason);
  EXPECT_EQ(warnings.note("cannot reach 10.0.0.6", t0 + 3s), std::nullopt);
  EXPECT_EQ(warnings.note("cannot reach 10.0.0.5", t0 + 59s), std::nullopt);
  // Exactly 60 s after the told warning is late enough. The 2 are the failures at 3 s and 59 s,
  // whatever their address; the one being told is not counted.
  EXPECT_EQ(warnings.note("cannot reach 10.0.0.7", t0 + 60s),
            "cannot reach 10.0.0.7: " + reason + "; 2 more failed the same way since the last warning");
  EXPECT_EQ(warnings.note("cannot reach 10.0.0.7", t0 + 61s), std::nullopt);
  // Telling at 60 s started the count afresh, so only the failure at 61 s is left.
  EXPECT_EQ(warnings.note("cannot reach 10.0.0.8", t0 + 10min), "cannot reach 10.0.0.8: " + reason +
                                                                     "; 1 more failed the same way since the last warning");
}

}  // namespace
}  // namespace omvela
