/*
 * Scans the text once, without parsing it, keeping only the current bracket depth and whether it
 * is inside a string.
 */
#include "client/src/lib/json_depth.hpp"

#include <fmt/format.h>

namespace omvela {

std::optional<std::string> json_depth_refusal(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote or a backslash among them
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and the third bracket in "[[[" refuses the text.
      if (++depth > limit) return fmt::format("JSON nested deeper than {} levels", limit);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, since the unsigned count would wrap.
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace omvela
