/*
 * Looks through one folder, without descending, for a name starting with "renderD"; an error while
 * opening or stepping gives false.
 */
#include "gui/src/shell/drawing.hpp"

#include <string_view>
#include <system_error>

namespace omvela::shell {

bool has_render_node(const std::filesystem::path& dri) noexcept {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace omvela::shell
