#pragma once
// JSON from outside (the bridge's lines, the page's messages, the release feed, the
// records the updater keeps on disk) is read into values that are copied, compared and
// freed by recursion: a text nested a hundred thousand levels deep would overflow the
// stack there. Such a text is refused before it is parsed; no record of the system
// comes near the limit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omvela {

inline constexpr std::size_t kJsonDepthLimit = 64;

// Why `text` is refused: its arrays and objects nest deeper than `limit`. Brackets in
// strings do not count. A text that is no JSON at all is left to the parser.
std::optional<std::string> json_depth_refusal(std::string_view text, std::size_t limit = kJsonDepthLimit);

}  // namespace omvela
