#pragma once
// What the shell opens: the app's identity, its one window and the page's security
// policy. Built once at start-up and only read afterwards.
#include <cstdint>
#include <string>

namespace omvela::shell {

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

struct WindowConfig {
  std::string label;
  std::string address;  // a stored document, not an outside address
  std::string title;
  double width, height;          // at start, logical pixels
  double min_width, min_height;  // the window never gets smaller
  Rgba background;               // the page's own background, so no white flash
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string icon_name;  // the installed icon's, and the desktop entry's, name
  WindowConfig window;
  std::string content_security_policy;
};

// The custom scheme the stored documents are served on, and the page's address on it.
inline constexpr const char* kScheme = "omvela";
inline constexpr const char* kOrigin = "omvela://app";

ShellConfig build_shell_config() noexcept;

// "omvela://app/index.html" for the window's address.
std::string page_uri(const ShellConfig& config) noexcept;

}  // namespace omvela::shell
