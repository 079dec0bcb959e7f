#pragma once
// JSON from outside (the bridge's lines, the page's messages, the release feed, the
// records the updater keeps on disk) is read into values that are copied, compared and
// freed by recursion: a text nested a hundred thousand levels deep would overflow the
// stack there. Such a text is refused before it is parsed; no record of the system
// comes near the limit.
#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omvela {

inline constexpr std::size_t kJsonDepthLimit = 64;

// Why `text` is refused: its arrays and objects nest deeper than `limit`. Brackets in
// strings do not count. A text that is no JSON at all is left to the parser. (Here in
// full: the window's message reader and the app's backend both use it.)
inline std::optional<std::string> json_depth_refusal(std::string_view text, std::size_t limit = kJsonDepthLimit) {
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
      if (++depth > limit) return fmt::format("JSON nested deeper than {} levels", limit);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace omvela
