#pragma once
// The update feed's HTTPS client: certificates checked against the system's store
// (or a CA file given for tests), host name or IP address checked against the names
// the certificate lists (never its subject's common name), redirects followed only
// to https, and bodies capped. Plain http is refused outright: a release list or
// package read in clear could be swapped on the way.
#include "gui/src/install/release.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::install {

struct FetchOptions {
  std::optional<std::filesystem::path> ca_file;  // absent: the system's CA store
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds feed{30000};        // the whole feed request
  std::chrono::milliseconds idle{30000};        // a download that stops moving
  std::size_t feed_limit = 1024 * 1024;
  unsigned max_redirects = 5;
};

struct HttpsUrl {
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 443;
  std::string target;  // path and query
};

// Whose address is read: the refusal of a plain one names it.
enum class AddressOf : std::uint8_t { Feed, Package };

// Only https://host[:port][/path][?query] (a fragment is dropped); a login in the
// address is refused too.
Checked<HttpsUrl> parse_https_url(std::string_view url, AddressOf of = AddressOf::Feed);
// `reference` read against `base` (the feed's address, or one read before) as a
// browser reads a link (RFC 3986): the result, `of`'s address, must be an https
// address like the base.
Checked<std::string> resolve_url(std::string_view base, std::string_view reference, AddressOf of = AddressOf::Feed);

// The app is closing: every transfer under way ends at once with an error, and
// none starts any more, so no download outlives the app.
void stop_transfers();
// Transfers may start again: a backend made anew in the same process.
void allow_transfers();

// The body of a 200 answer, at most `feed_limit` bytes, and the address that gave it
// after any redirects: the links in the body are read against that address, as a
// browser reads them.
struct FetchedText {
  std::string body;
  std::string address;
};
Checked<FetchedText> https_get_text(std::string_view url, const FetchOptions& options);
// Streams the body into `file` (created or truncated). More bytes than `size`, or
// fewer when the answer ends, fail. `progress` gets the byte count after each piece.
Checked<void> https_download(std::string_view url, const std::filesystem::path& file, std::uint64_t size,
                             const std::function<void(std::uint64_t)>& progress, const FetchOptions& options);

}  // namespace omvela::install
