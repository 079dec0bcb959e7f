#pragma once
// Texts compared as a person reads them. Two spellings a reader takes for one text
// become one: capitals and small letters, the compatibility forms Unicode keeps for
// older character sets (full-width "Ｓ", mathematical "𝐒", circled "Ⓢ", the Kelvin sign,
// long s, ligatures), letters with marks over or under them and the same letters
// without, and the Turkish dotted capital and dotless small i read as i. What shows as
// nothing (white space, controls, default-ignorables) vanishes. The rule is Unicode's
// own NFKC_Casefold, decomposed and without its marks, from the table that
// scripts/gen-unicode-tables makes of the character database.
#include <array>
#include <string>
#include <string_view>

namespace omvela {

// The UTF-8 that `cp` becomes: a view into the table, or into `self`, which then holds
// `cp` itself. Empty when the character vanishes.
std::string_view folded_other(char32_t cp, std::array<char, 4>& self);

inline std::string_view folded_char(char32_t cp, std::array<char, 4>& self) {
  // Most of what a module writes is ASCII: its letters in lower case, its blanks and
  // controls gone, the rest as it is.
  if (cp < 0x80) {
    if (cp <= 0x20 || cp == 0x7F) return {};
    self[0] = static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp);
    return {self.data(), 1};
  }
  return folded_other(cp, self);
}

// The whole text folded character by character; each invalid UTF-8 byte stays as it is.
std::string folded_text(std::string_view text);

}  // namespace omvela
