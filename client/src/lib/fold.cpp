/*
 * Rewrites a text one character at a time: `folded_text` decodes it, and what `folded_char` does
 * not settle as ASCII is looked up in a table of ranges by `folded_other`.
 */
#include "client/src/lib/fold.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/lib/unicode_fold_table.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace omvela {

std::string_view folded_other(char32_t cp, std::array<char, 4>& self) {
  // The entry that holds `cp` is the last one that starts at or before it.
  auto it = std::ranges::upper_bound(unicode::kFold, cp, {}, &unicode::FoldEntry::first);
  // A character before the first entry, or in a gap between two, has no entry and is returned
  // unchanged.
  if (it != unicode::kFold.begin() && cp <= std::prev(it)->last) {
    const auto& entry = *std::prev(it);
    return unicode::kFoldText.substr(entry.at, entry.length);
  }
  return utf8_in(cp, self);
}

std::string folded_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::array<char, 4> self{};
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    if (const std::size_t len = decode_utf8(text, i, cp, bad); len > 0) {
      out += folded_char(cp, self);
      i += len;
    } else {
      // `bad` must be at least 1 here, or the loop would not advance.
      out.append(text.substr(i, bad));
      i += bad;
    }
  }
  return out;
}

}  // namespace omvela
