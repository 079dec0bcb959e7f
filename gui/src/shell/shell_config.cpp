#include "gui/src/shell/shell_config.hpp"

#include "build_settings.hpp"

namespace omvela::shell {

ShellConfig build_shell_config() noexcept {
  return ShellConfig{
      .product_name = "Omvela Pro Configurator",
      .version = build::kVersion,
      .identifier = "app.omvela.control",
      .icon_name = "omvela",
      .window =
          WindowConfig{
              .label = "main",
              .address = "index.html",
              .title = "Omvela Pro Configurator by Kavrel Ltd — www.kavrel.com",
              .width = 1360,
              .height = 860,
              .min_width = 980,
              .min_height = 620,
              .background = Rgba{29, 34, 39, 255},
          },
      // Scripts, connections, fonts and frames only from the page's own documents; the
      // page's markup sets colour codes through style attributes; images may be data:
      // addresses. The bridge is not a web origin here, so no IPC source is listed.
      .content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:",
  };
}

std::string page_uri(const ShellConfig& config) noexcept { return std::string(kOrigin) + "/" + config.window.address; }

}  // namespace omvela::shell
