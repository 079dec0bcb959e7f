#include "cli/src/lib/logging.hpp"

namespace omvela::cli {

std::string filter_text(std::uint8_t verbose, bool trace) {
  // The HTTP client (Beast) logs nothing of its own, so no target of it needs holding
  // at warn here.
  std::string text = verbose == 0 ? "warn" : verbose == 1 ? "info" : "debug";
  if (trace) text += ",omvela::wire=trace";
  return text;
}

log::Filter choose_filter(std::uint8_t verbose, bool trace, const std::optional<std::string>& env_filter) {
  return log::choose_filter(env_filter, filter_text(verbose, trace));
}

void setup_logging(log::Filter filter, bool colour) {
  log::set_filter(std::move(filter));
  log::set_output(log::Output::Stderr, colour);
}

bool info_enabled() { return log::enabled(log::Level::Info, kLogTarget); }

}  // namespace omvela::cli
