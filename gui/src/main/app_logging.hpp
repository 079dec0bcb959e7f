#pragma once
// The app's logging: warnings on standard output unless OMVELA_LOG holds a filter that
// parses, coloured only on a terminal and unless NO_COLOR is set to something.
#include "client/src/lib/log.hpp"

#include <optional>
#include <string>

namespace omvela::app {

log::Filter app_filter(const std::optional<std::string>& env_filter);

// Reads the two variables and installs the filter and the output.
void setup_app_logging() noexcept;

}  // namespace omvela::app
