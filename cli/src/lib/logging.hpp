#pragma once
// Logging of the console tool: warnings by default, more with -v, the byte trace with
// --trace, or whatever OMVELA_LOG says when it holds a valid filter.
#include "client/src/lib/log.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::cli {

// The variable whose filter replaces the one the flags give.
inline constexpr std::string_view kLogFilterEnv = log::kFilterEnv;
// The console tool's own log target.
inline constexpr std::string_view kLogTarget = "omvela_cli";

// "warn", "info" or "debug" by the -v count, with the byte trace appended for --trace.
std::string filter_text(std::uint8_t verbose, bool trace);

// The environment's filter when it is set and parses, else the flags'.
log::Filter choose_filter(std::uint8_t verbose, bool trace, const std::optional<std::string>& env_filter);

// Installs the filter and writes events to standard error, coloured when asked.
void setup_logging(log::Filter filter, bool colour);

// Whether informational events of the console tool's own target are written.
bool info_enabled();

}  // namespace omvela::cli
