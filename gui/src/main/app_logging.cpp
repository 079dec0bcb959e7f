#include "gui/src/main/app_logging.hpp"

#include <cstdlib>

namespace omvela::app {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

log::Filter app_filter(const std::optional<std::string>& env_filter) {
  if (env_filter)
    if (auto filter = log::Filter::parse(*env_filter)) return *filter;
  return log::Filter::at(log::Level::Warn);
}

void setup_app_logging() noexcept {
  try {
    log::set_filter(app_filter(env("OMVELA_LOG")));
    log::set_output(log::Output::Stdout, log::colour_for(log::Output::Stdout));
  } catch (...) {
    // No memory for the filter: the app runs on with the logging it had.
  }
}

}  // namespace omvela::app
