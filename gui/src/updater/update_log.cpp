/*
 * Appends time-stamped lines to the update log, with the UTC stamp worked out by integer
 * arithmetic alone.
 */
#include "gui/src/updater/update_log.hpp"

#include "client/src/lib/descriptors.hpp"

#include <fmt/format.h>

#include <system_error>

namespace omvela::app {

std::string log_stamp(std::int64_t s) {
  // Times before 1970 are shown as 1970-01-01 00:00:00Z.
  if (s < 0) s = 0;
  const std::int64_t days = s / 86400;
  const std::int64_t secs = s % 86400;
  // Day count to civil date, proleptic Gregorian, eras of 400 years.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Years here start on 1 March, which puts the leap day last. For `s` = 0, `doe` is 135080, `yoe`
  // 369 and `doy` 306; `mp` = 10 then gives 1 January, and the year steps up to 1970.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}Z", year, month, day, secs / 3600, secs % 3600 / 60,
                     s % 60);
}

std::string log_stamp(std::chrono::system_clock::time_point when) {
  return log_stamp(std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count());
}

void append_log_line(const std::filesystem::path& file, std::chrono::system_clock::time_point when,
                     std::string_view message) {
  // A failure here is left for the open to reveal; without a file the line is dropped and the
  // caller is not told.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  auto out = open_file(file, "ab");
  if (!out) return;
  fmt::print(out.get(), "{}  {}\n", log_stamp(when), message);
}

}  // namespace omvela::app
