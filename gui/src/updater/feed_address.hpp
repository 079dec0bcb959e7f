#pragma once
// Where the release feed is, and how its address appears in the update log.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::app {

inline constexpr std::string_view kUpdateUrlVariable = "OMVELA_UPDATE_URL";

// The variable's text when it is set and valid UTF-8, otherwise the built-in feed.
std::string choose_feed_address(const char* variable, std::string_view builtin);
// The same, reading OMVELA_UPDATE_URL and the build's feed address.
std::string feed_address_from_environment();

// The longest address the log and the page quote, as long as a module's error lines:
// a release host's redirect may point anywhere, at any length.
inline constexpr std::size_t kShownAddressMaxChars = 200;

// The address as the log and the errors show it: a user name or password and the query
// string are left out, so a feed that needs a token does not leave it in a file; no
// control or direction character is left, and past kShownAddressMaxChars it is cut
// with "…".
std::string shown_feed_address(std::string_view url);

}  // namespace omvela::app
