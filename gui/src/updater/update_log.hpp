#pragma once
// "update.log": one line per updater step, stamped in UTC, kept beside the app's
// other logs so a user can tell support what the updater did.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace omvela::app {

// "2026-03-01 09:05:07Z" for whole seconds since 1970; earlier times read as 1970.
std::string log_stamp(std::int64_t seconds_since_epoch);
std::string log_stamp(std::chrono::system_clock::time_point when);

// Appends "<stamp>  <message>\n", creating the folder and the file as needed. Any
// failure drops the line: the log must never stand in the update's way.
void append_log_line(const std::filesystem::path& file, std::chrono::system_clock::time_point when,
                     std::string_view message);

}  // namespace omvela::app
