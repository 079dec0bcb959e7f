/*
 * Picks the update feed address and prepares one for display, where user info, query and fragment
 * go first, then unwanted characters, then excess length.
 */
#include "gui/src/updater/feed_address.hpp"

#include "build_settings.hpp"
#include "client/src/lib/text.hpp"

#include <cstdlib>

namespace omvela::app {

namespace {
bool valid_utf8(std::string_view text) {
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto n = decode_utf8(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
}  // namespace

std::string choose_feed_address(const char* variable, std::string_view builtin) {
  // Null or malformed UTF-8 falls back to `builtin`; set but empty text passes the check and is
  // returned empty.
  if (variable && valid_utf8(variable)) return variable;
  return std::string(builtin);
}

std::string feed_address_from_environment() {
  return choose_feed_address(std::getenv(std::string(kUpdateUrlVariable).c_str()), build::kUpdateFeed);
}

namespace {
std::string shown_part(std::string_view url) {
  // Cut first, so that a '/' or '@' in the query cannot mislead the searches below.
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  auto scheme = url.find("://");
  auto host_from = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto host_end = url.find('/', host_from);
  auto authority = url.substr(host_from, host_end == std::string_view::npos ? url.npos : host_end - host_from);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_from)) + std::string(url.substr(host_from + at + 1));
}
}  // namespace

std::string shown_feed_address(std::string_view url) {
  return cut_chars(clean_text(shown_part(url)), kShownAddressMaxChars);
}

}  // namespace omvela::app
