#pragma once
// The app's logging: warnings on standard output unless OMVELA_LOG holds a filter that
// parses, coloured unless NO_COLOR is set to something.
#include "client/src/lib/log.hpp"

#include <optional>
#include <string>

namespace omvela::app {

log::Filter app_filter(const std::optional<std::string>& env_filter);
bool app_colour(const std::optional<std::string>& no_color);

// Reads the two variables and installs the filter and the output.
void setup_app_logging() noexcept;

}  // namespace omvela::app
