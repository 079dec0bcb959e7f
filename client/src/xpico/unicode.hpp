#pragma once
// UTF-8 helpers for the texts a Wi-Fi module sends: its pages and XML records may
// hold any byte, and the messages made from them count characters, not bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::xpico {

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode white space: the ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp);

// Unicode white space at both ends removed.
std::string_view trim_space(std::string_view text);

// The pieces between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_space(std::string_view text);

// The pieces joined with one blank each: white space runs made single, ends trimmed.
std::string squeeze_space(std::string_view text);

// Number of characters (code points) in valid UTF-8.
std::size_t char_count(std::string_view text);

// The first `count` characters, never splitting a character.
std::string_view first_chars(std::string_view text, std::size_t count);

// "a b" == "A B" for ASCII letters; other bytes compared as they are.
bool equals_ascii_nocase(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

// Why a name cannot reach a module's XML files unchanged: bytes that are not UTF-8,
// or the first character XML 1.0 forbids (C0 controls but tab, LF and CR; U+FFFE,
// U+FFFF). In an attribute the module's XML reader turns tab, LF and CR into
// blanks, so with `blanks_kept` false those count as faults too.
struct NameFault {
  bool utf8 = true;  // false: not UTF-8, `character` unused
  char32_t character = 0;
};
std::optional<NameFault> xml_name_fault(std::string_view name, bool blanks_kept);

// Every occurrence of `from`, left to right, without rescanning what was put in.
void replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace omvela::xpico
