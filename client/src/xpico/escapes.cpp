#include "client/src/xpico/escapes.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/html_entities.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>

namespace omvela::xpico {
namespace {

// The longest name HTML gives a character, and the longest of those that a page may
// write without its ";".
constexpr std::size_t kLongestName = 32;
constexpr std::size_t kLongestBareName = 6;
// The references a page writes most, each standing for one character, as the table
// has them.
constexpr std::pair<std::string_view, char32_t> kCommonNames[] = {
    {"amp;", U'&'}, {"lt;", U'<'}, {"gt;", U'>'}, {"quot;", U'"'}, {"nbsp;", 0xA0}, {"apos;", U'\''},
};
// The beginnings of one or two letters of the names written without a ";", by their
// packed letters: a look-up where the words of a page mostly end the search.
constexpr auto kShortBareBeginnings = [] {
  std::array<std::uint64_t, 0x10000 / 64> out{};
  for (auto key : kHtmlBareBeginnings)
    if ((key >> 1) < 0x10000) out[(key >> 1) / 64] |= std::uint64_t{1} << ((key >> 1) % 64);
  return out;
}();
bool short_bare_beginning(std::uint64_t packed) { return (kShortBareBeginnings[packed / 64] >> (packed % 64)) & 1; }
// How far a reference written with blanks inside may run ("& gt;", "&#\n83;").
constexpr std::size_t kLongestSpacedReference = 64;

// Each byte's value as a digit, hexadecimal in either case; 16 for any other byte.
constexpr auto kDigitValue = [] {
  std::array<std::uint8_t, 256> out{};
  for (std::size_t b = 0; b < out.size(); ++b) {
    const int d = hex_value(static_cast<char>(b));
    out[b] = static_cast<std::uint8_t>(d < 0 ? 16 : d);
  }
  return out;
}();

constexpr bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }
// The blanks a module's line breaking leaves inside a reference.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::uint32_t fnv1a(std::string_view s, bool folded) {
  std::uint32_t h = 0x811C9DC5u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(folded ? lower(c) : c)) * 0x01000193u;
  return h;
}

// The value of the named reference `name` (";" included when written), as written,
// else in any letter case: a module that writes its pages in capitals writes "&AMP;".
std::optional<std::string_view> entity(std::string_view name) {
  constexpr std::size_t kMask = kHtmlEntitySlotCount - 1;
  // By its letters in any case first: a name no spelling of which HTML knows is done
  // with in one look.
  const std::pair<std::string_view, std::string_view>* any_case = nullptr;
  for (auto at = fnv1a(name, true) & kMask; kHtmlEntityLowerSlots[at] != 0; at = (at + 1) & kMask) {
    const auto& entry = kHtmlEntities[kHtmlEntityLowerSlots[at] - 1];
    if (std::ranges::equal(entry.first, name, {}, lower, lower)) {
      any_case = &entry;
      break;
    }
  }
  if (!any_case) return std::nullopt;
  if (any_case->first == name) return any_case->second;
  // Spelt another way: as written, where HTML knows that spelling ("&Dagger;" is not
  // "&dagger;").
  for (auto at = fnv1a(name, false) & kMask; kHtmlEntitySlots[at] != 0; at = (at + 1) & kMask) {
    const auto& [key, value] = kHtmlEntities[kHtmlEntitySlots[at] - 1];
    if (key == name) return value;
  }
  return any_case->second;
}

// Each reader below writes the escape it finds into `out`, and says whether it found
// one (`out` is then of no use): an escape is made where it is kept, not copied out
// through every reader on its way.

// The characters of a value of the table, which is valid UTF-8, one or two of them.
bool chars_of(std::string_view utf8, std::size_t length, Escape& out) {
  out.chars = {};
  out.count = 0;
  out.length = length;
  for (std::size_t i = 0; i < utf8.size() && out.count < out.chars.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.chars[out.count++] = cp;
    i += len;
  }
  return true;
}

bool one(char32_t cp, std::size_t length, Escape& out) {
  out.chars = {cp, 0};
  out.count = 1;
  out.length = length;
  return true;
}

bool is_character(std::uint32_t cp) { return cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// A numeric reference at the start of `s`, "&#" and its digits read straight on. It needs
// no ";": a page's reader ends it at the first character that is no digit ("&#83&#51"
// reads "S3"), and reads 128 to 159 as Windows-1252 does.
bool numeric_reference(std::string_view s, Escape& out) {
  std::size_t at = 2;
  const bool hex = at < s.size() && (s[at] == 'x' || s[at] == 'X');
  at += hex ? 1 : 0;
  // (One loop for both: a page mixes the two as they come.)
  const std::uint32_t base = hex ? 16 : 10;
  std::uint32_t cp = 0;
  std::size_t digits = 0;
  for (; at < s.size(); ++at, ++digits) {
    const std::uint32_t d = kDigitValue[static_cast<unsigned char>(s[at])];
    if (d >= base) break;
    // Leading zeros are allowed; anything past the last code point is not a character.
    cp = std::min<std::uint32_t>(cp * base + d, 0x110000);
  }
  if (digits == 0 || !is_character(cp)) return false;
  if (at < s.size() && s[at] == ';') ++at;
  if (cp >= 0x80 && cp <= 0x9F) cp = kHtmlNumericC1[cp - 0x80];
  return one(cp, at, out);
}

// A numeric reference at the start of `s` that nothing after it joins, blank or invisible:
// one closed by its ";", or by a character that shows and goes on no reference (most of a
// page's). False for any other text, which `escape_at` reads on.
inline bool settled_numeric_reference(std::string_view s, Escape& out) {
  if (s.size() < 3 || s[0] != '&' || s[1] != '#' || !numeric_reference(s, out)) return false;
  if (s[out.length - 1] == ';') return true;
  if (out.length >= s.size()) return false;
  const char c = s[out.length];
  return static_cast<unsigned char>(c) < 0x80 && !is_alnum(c) && c != '#' && c != ';' && !is_blank(c);
}

// The reference at the start of `s`, its characters read straight on. A named one is any
// name HTML knows; names that HTML also reads without their ";" are read so too, as the
// longest such name the text begins with ("&notit" reads as "¬it").
bool reference(std::string_view s, Escape& out) {
  if (s.size() > 1 && s[1] == '#') return numeric_reference(s, out);
  // The names a page writes most, read at once.
  for (const auto& [name, cp] : kCommonNames)
    if (s.substr(1).starts_with(name)) return one(cp, name.size() + 1, out);
  std::size_t n = 1;
  while (n < s.size() && n <= kLongestName && is_alnum(s[n])) ++n;
  if (n == 1) return false;
  if (n < s.size() && s[n] == ';') {
    if (auto value = entity(s.substr(1, n))) return chars_of(*value, n + 1, out);
  }
  // The names written without a ";" that the text begins with, the longest first: only
  // as far as some such name begins as the text does.
  std::uint64_t packed = 0;
  std::array<std::size_t, kLongestBareName + 1> whole{};
  std::size_t found = 0;
  for (std::size_t k = 1; k < n && k <= kLongestBareName; ++k) {
    packed = (packed << 8) | static_cast<unsigned char>(lower(s[k]));
    // Most words begin as no such name does by their second letter.
    if (k <= 2 && !short_bare_beginning(packed)) break;
    auto it = std::ranges::lower_bound(kHtmlBareBeginnings, packed * 2);
    if (it == kHtmlBareBeginnings.end() || (*it >> 1) != packed) break;
    if (*it & 1) whole[found++] = k;
  }
  while (found > 0) {
    const std::size_t k = whole[--found];
    if (auto value = entity(s.substr(1, k))) return chars_of(*value, k + 1, out);
  }
  return false;
}

// The first three letters or digits of the names, in lower case, as bits: one for each
// beginning some name has.
constexpr std::size_t alnum_index(char c) {
  return c >= 'a' ? static_cast<std::size_t>(c - 'a') : 26 + static_cast<std::size_t>(c - '0');
}
constexpr std::size_t two_index(std::string_view w) { return alnum_index(w[0]) * 36 + alnum_index(w[1]); }
constexpr std::size_t three_index(std::string_view w) { return two_index(w) * 36 + alnum_index(w[2]); }
// Where the names that begin with each two letters or digits start and end in the list.
constexpr auto kTwoLetterRanges = [] {
  std::array<std::pair<std::uint16_t, std::uint16_t>, 36 * 36> out{};
  for (std::size_t at = 0; at < kHtmlLowerNames.size(); ++at) {
    const auto name = kHtmlLowerNames[at];
    if (name.size() < 2) throw "every name has two letters or more";
    auto& [from, to] = out[two_index(name)];
    if (from == to) from = static_cast<std::uint16_t>(at);
    to = static_cast<std::uint16_t>(at + 1);
  }
  return out;
}();
constexpr auto kThreeLetterBeginnings = [] {
  std::array<std::uint64_t, (36 * 36 * 36 + 63) / 64> out{};
  for (auto name : kHtmlLowerNames)
    if (name.size() >= 3) out[three_index(name) / 64] |= std::uint64_t{1} << (three_index(name) % 64);
  return out;
}();
// The names of two letters or digits that a page may write without their ";", as bits.
// (No name has one letter: the tables would not be made if one had.)
constexpr auto kTwoLetterBareNames = [] {
  std::array<std::uint64_t, (36 * 36 + 63) / 64> out{};
  for (auto key : kHtmlBareBeginnings) {
    const auto packed = key >> 1;
    if (!(key & 1) || packed >= 0x10000) continue;
    if (packed < 0x100) throw "no name has one letter";
    const char name[2] = {static_cast<char>(packed >> 8), static_cast<char>(packed & 0xFF)};
    out[two_index({name, 2}) / 64] |= std::uint64_t{1} << (two_index({name, 2}) % 64);
  }
  return out;
}();
bool two_letter_bare_name(std::string_view w) { return (kTwoLetterBareNames[two_index(w) / 64] >> (two_index(w) % 64)) & 1; }
// Each byte in lower case where it is a letter or a digit, else 0.
constexpr auto kAlnumLower = [] {
  std::array<char, 256> out{};
  for (std::size_t b = 0; b < out.size(); ++b)
    if (is_alnum(static_cast<char>(b))) out[b] = lower(static_cast<char>(b));
  return out;
}();
// `w`: three or more letters or digits, in lower case.
bool three_letter_beginning(std::string_view w) {
  return (kThreeLetterBeginnings[three_index(w) / 64] >> (three_index(w) % 64)) & 1;
}

// Whether the letters and digits at the start of `s`, as far as they go, are a beginning
// no reference has: no name HTML gives a character begins so, in any case, and none that
// a page may write without its ";" is among its first letters. An "&" before them then
// starts no reference in any round, whatever a later round makes of what ends them: that
// may only go on them ("&Failed&#59;" reads "&Failed;", no reference either).
bool begins_no_reference(std::string_view s) {
  std::array<char, kLongestName + 1> letters;
  const std::size_t limit = std::min(s.size(), letters.size());
  std::size_t n = 0;
  while (n < limit && (letters[n] = kAlnumLower[static_cast<unsigned char>(s[n])]) != '\0') ++n;
  if (n == 0) return false;
  const std::string_view word(letters.data(), n);
  std::span<const std::string_view> names(kHtmlLowerNames);
  if (n >= 2) {
    const auto [from, to] = kTwoLetterRanges[two_index(word)];
    // No name begins so, none written without its ";" either.
    if (from == to) return true;
    // Most words part from every name by their third letter, unless their first two
    // are a name written without its ";" ("&ltx" reads "<x").
    if (n >= 3 && !three_letter_beginning(word) && !two_letter_bare_name(word)) return true;
    names = names.subspan(from, to - from);
  }
  if (const auto it = std::ranges::lower_bound(names, word); it != names.end() && it->starts_with(word)) return false;
  // A name written without its ";" among its first letters.
  std::uint64_t packed = 0;
  for (std::size_t k = 0; k < n && k < kLongestBareName; ++k) {
    packed = (packed << 8) | static_cast<unsigned char>(word[k]);
    if (k < 2 && !short_bare_beginning(packed)) break;
    const auto it = std::ranges::lower_bound(kHtmlBareBeginnings, packed * 2);
    if (it == kHtmlBareBeginnings.end() || (*it >> 1) != packed) break;
    if (*it & 1) return false;
  }
  return true;
}

// A reference with blanks inside, as a module that breaks its lines where they fall
// leaves one ("&g\r\nt;", "&#8\n3;"): read with the blanks taken out when a ";" closes it.
bool spaced_reference(std::string_view s, Escape& out) {
  std::string joined;
  for (std::size_t i = 0; i < s.size() && i < kLongestSpacedReference; ++i) {
    if (is_blank(s[i])) continue;
    joined += s[i];
    if (s[i] == ';') {
      if (!reference(joined, out) || out.length != joined.size()) return false;
      out.length = i + 1;
      return true;
    }
    if (i > 0 && !is_alnum(s[i]) && s[i] != '#') return false;
  }
  return false;
}

// "%26", and the bytes of one UTF-8 character in a row ("%E2%80%A6"); "%u2026" as old
// scripts' escape() writes it.
bool percent(std::string_view s, Escape& out) {
  auto byte_at = [&](std::size_t at) -> int {
    if (at + 3 > s.size() || s[at] != '%') return -1;
    const int hi = hex_value(s[at + 1]), lo = hex_value(s[at + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
  };
  if (s.size() >= 6 && (s[1] == 'u' || s[1] == 'U')) {
    std::uint32_t cp = 0;
    bool ok = true;
    for (std::size_t k = 2; k < 6; ++k) {
      const int d = hex_value(s[k]);
      ok = ok && d >= 0;
      cp = cp * 16 + static_cast<std::uint32_t>(std::max(d, 0));
    }
    if (ok && is_character(cp)) return one(cp, 6, out);
  }
  const int first = byte_at(0);
  if (first < 0) return false;
  if (first < 0x80) return one(static_cast<char32_t>(first), 3, out);
  // The bytes that follow as escapes, as many as the first says the character has.
  std::string bytes(1, static_cast<char>(first));
  const std::size_t want = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  for (std::size_t k = 1; k < want; ++k) {
    const int next = byte_at(3 * k);
    if (next < 0) break;
    bytes += static_cast<char>(next);
  }
  char32_t cp = 0;
  if (bytes.size() == want && decode_utf8(bytes, 0, cp) == want) return one(cp, 3 * want, out);
  // Bytes that spell no character are no escape a reader undoes ("%Ab" before "%21"):
  // the "%" stands, and what follows it reads as it stands.
  return false;
}

std::optional<std::uint32_t> hex_digits(std::string_view s, std::size_t count) {
  if (s.size() < count) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int d = hex_value(s[k]);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

// The escapes of JSON and of script literals (JavaScript, Python, C): "\u0026" (a pair
// for a character past U+FFFF), "\u{1F600}", "\x50", the letters "\n", "\t" and their
// kin, "\0", a backslash before any other mark ("\'", "\"", "\/", "\-"), and a backslash
// before a line break, which continues the literal on the next line.
bool backslash(std::string_view s, Escape& out) {
  if (s.size() < 2) return false;
  const char c = s[1];
  switch (c) {
    case 'b': return one(U'\b', 2, out);
    case 'f': return one(U'\f', 2, out);
    case 'n': return one(U'\n', 2, out);
    case 'r': return one(U'\r', 2, out);
    case 't': return one(U'\t', 2, out);
    case 'v': return one(U'\v', 2, out);
    case '0': return one(U'\0', 2, out);
    case '\n': out = Escape{{}, 0, 2}; return true;
    case '\r': out = Escape{{}, 0, s.size() > 2 && s[2] == '\n' ? 3u : 2u}; return true;
    case 'x': {
      auto v = hex_digits(s.substr(2), 2);
      if (!v || *v == 0) return false;
      return one(*v, 4, out);
    }
    case 'u': {
      if (s.size() > 2 && s[2] == '{') {
        std::uint32_t cp = 0;
        std::size_t at = 3;
        for (; at < s.size() && at < 3 + 8 && hex_value(s[at]) >= 0; ++at)
          cp = cp * 16 + static_cast<std::uint32_t>(hex_value(s[at]));
        if (at == 3 || at >= s.size() || s[at] != '}' || !is_character(cp)) return false;
        return one(cp, at + 1, out);
      }
      auto unit = hex_digits(s.substr(2), 4);
      if (!unit) return false;
      if (*unit >= 0xD800 && *unit <= 0xDBFF && s.substr(6).starts_with("\\u")) {
        auto low = hex_digits(s.substr(8), 4);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) return one(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12, out);
      }
      if (!is_character(*unit)) return false;
      return one(*unit, 6, out);
    }
    default:
      // Any other mark stands for itself; a letter or digit the escapes give no meaning is
      // no escape, and the backslash stays.
      if (static_cast<unsigned char>(c) < 0x80 && c > 0x20 && !is_alnum(c)) return one(static_cast<char32_t>(c), 2, out);
      return false;
  }
}

// How many characters after an escape's first a round reads to undo it: the longest
// escape a module writes, with room to spare.
constexpr std::size_t kLookahead = 64;

bool shows_nothing(char32_t cp) { return cp >= 0x80 && cp < kRawByte && is_default_ignorable(cp); }

// Whether `next` can go on an escape that `starter` opens: a quick "no" spares the
// look-ahead for the "&" of every "&amp;" of a page.
bool could_continue(char starter, char32_t next) {
  if (shows_nothing(next)) return starter != '+';
  const auto c = next < 0x80 ? static_cast<char>(next) : '\0';
  switch (starter) {
    case '+': return true;
    case '&': return is_alnum(c) || c == '#' || is_blank(c);
    case '%': return hex_value(c) >= 0 || c == 'u' || c == 'U';
    case '\\': return true;
    default: return false;
  }
}

// The ASCII characters a reference's name goes on through, but its closing ";": letters
// and digits, "#" and the blanks a module's line breaking leaves.
constexpr bool goes_on_name(char c) { return is_alnum(c) || c == '#' || is_blank(c); }

// Whether the `n`th character after an escape's first (counted from 0, the first
// itself) may still belong to it: what the longest escape each starter opens may hold.
bool could_take(char starter, std::size_t n, char32_t cp) {
  if (n == 0) return true;
  // What shows as nothing stands inside any escape (`escape_at`).
  if (shows_nothing(cp)) return starter != '+';
  const auto c = cp < 0x80 ? static_cast<char>(cp) : '\0';
  switch (starter) {
    case '&': return goes_on_name(c) || c == ';';
    case '%': return n < 12 && c != '\0';    // "%uXXXX", or the four "%XX" of one character
    case '\\': return n < 12 && c != '\0';   // "\uXXXX\uXXXX", "\u{10FFFF}"
    default: return false;                   // "+" is one character
  }
}

// `goes_on_name` as a table of every byte.
constexpr auto kInName = [] {
  std::array<bool, 256> out{};
  for (std::size_t b = 0; b < 0x80; ++b) out[b] = goes_on_name(static_cast<char>(b));
  return out;
}();

// Whether a character an escape after a name stands for ends that name: it shows, and is
// a blank or past ASCII, or what goes on no name and starts no escape (`name_end`).
bool ends_name(char32_t c) {
  return !shows_nothing(c) && (c >= 0x80 || is_blank(static_cast<char>(c)) ||
                                (!could_take('&', 1, c) && !starts_escape(static_cast<char>(c))));
}

// For each name in lower case (`kHtmlLowerNames`), whether what it stands for, in every
// letter case HTML spells it, ends a name written before it (`ends_name`).
const std::vector<bool>& names_that_end_names() {
  static const auto table = [] {
    std::vector<bool> out(kHtmlLowerNames.size(), true);
    for (const auto& [name, value] : kHtmlEntities) {
      std::string lowered;
      for (const char ch : name)
        if (ch != ';') lowered += lower(ch);
      const auto it = std::ranges::lower_bound(kHtmlLowerNames, lowered);
      Escape e;
      chars_of(value, 0, e);
      if (it != kHtmlLowerNames.end() && *it == lowered && (e.count == 0 || !ends_name(e.chars[0])))
        out[static_cast<std::size_t>(it - kHtmlLowerNames.begin())] = false;
    }
    return out;
  }();
  return table;
}

// Whether every reference that an "&" before the letters and digits at the start of `s`
// may start, in any round, whatever a round makes of what ends them, stands for what ends
// a name (`ends_name`): each name that begins with them, and each among their first
// letters (one a page may write without its ";"). Letters that begin no name at all do.
bool begins_only_names_that_end_names(std::string_view s) {
  std::array<char, kLongestName + 1> letters;
  const std::size_t limit = std::min(s.size(), letters.size());
  std::size_t n = 0;
  while (n < limit && (letters[n] = kAlnumLower[static_cast<unsigned char>(s[n])]) != '\0') ++n;
  if (n == 0 || n == letters.size()) return false;
  const std::string_view word(letters.data(), n);
  const auto& ends = names_that_end_names();
  const auto index = [](auto it) { return static_cast<std::size_t>(it - kHtmlLowerNames.begin()); };
  for (auto it = std::ranges::lower_bound(kHtmlLowerNames, word); it != kHtmlLowerNames.end() && it->starts_with(word);
       ++it)
    if (!ends[index(it)]) return false;
  for (std::size_t k = 2; k < n; ++k)
    if (const auto it = std::ranges::lower_bound(kHtmlLowerNames, word.substr(0, k));
        it != kHtmlLowerNames.end() && *it == word.substr(0, k) && !ends[index(it)])
      return false;
  return true;
}

// The longest name, with its ";", that `name_key` keys.
constexpr std::size_t kLongestKeyedName = sizeof(Unescaper::NameKey);

// The bytes of the name after the "&" at the start of `s`, where what `escape_at` reads
// there turns on them alone: its letters and digits with the ";" that closes them ("lt;",
// "NewLine;"), or without what ends them where that goes on no name and is no blank and
// nothing past ASCII ("copy" in "&copy<", "Failed" in "&Failed."): every reading of a
// name stops there. All 0 where they do not, or run past what a key holds. (A numeric
// reference is read at once.) `closed`: whether its ";" is among them.
Unescaper::NameKey name_key(std::string_view s, bool& closed) {
  Unescaper::NameKey key{};
  closed = false;
  if (s.size() < 2 || !is_alnum(s[1])) return key;
  std::size_t end = 2;
  while (end < s.size() && end <= kLongestKeyedName && kAlnumLower[static_cast<unsigned char>(s[end])] != '\0') ++end;
  std::size_t length = end - 1;
  if (end < s.size()) {
    const char after = s[end];
    if (after == ';') ++length;
    else if (static_cast<unsigned char>(after) >= 0x80 || is_alnum(after) || after == '#' || is_blank(after)) return key;
  }
  if (length > kLongestKeyedName) return key;
  closed = end < s.size() && s[end] == ';';
  if (std::endian::native == std::endian::little && s.size() > kLongestKeyedName) {
    // Two words at once, then only the name's bytes of them.
    std::memcpy(key.data(), s.data() + 1, sizeof(key));
    const auto keep = [](std::uint64_t word, std::size_t bytes) {
      return bytes >= 8 ? word : word & ((std::uint64_t{1} << (8 * bytes)) - 1);
    };
    return {keep(key[0], length), length > 8 ? keep(key[1], length - 8) : 0};
  }
  std::array<char, sizeof(key)> bytes{};
  std::copy_n(s.begin() + 1, length, bytes.begin());
  std::memcpy(key.data(), bytes.data(), sizeof(key));
  return key;
}

// The length of a character that shows as nothing at `at` (U+200B, U+FEFF, U+00AD ...),
// else 0.
std::size_t invisible_at(std::string_view s, std::size_t at) {
  char32_t cp = 0;
  const std::size_t len = decode_utf8(s, at, cp);
  return len > 0 && is_default_ignorable(cp) ? len : 0;
}

bool escape_as_written(std::string_view s, Escape& out) {
  switch (s[0]) {
    case '&': {
      // A reference that a blank cuts short may go on after it, closed by a ";".
      const bool found = reference(s, out);
      if (found && s[out.length - 1] == ';') return true;
      // Where its letters or digits stop, a blank. (A reference found without its ";"
      // is all letters, or "#" and digits, up to where it ends.)
      std::size_t stop = found ? std::min(out.length, kLongestName + 1) : 1;
      while (stop < s.size() && stop <= kLongestName && (is_alnum(s[stop]) || s[stop] == '#')) ++stop;
      if (stop < s.size() && is_blank(s[stop])) {
        if (Escape spaced; spaced_reference(s, spaced)) {
          out = spaced;
          return true;
        }
      }
      return found;
    }
    case '%': return percent(s, out);
    case '\\': return backslash(s, out);
    case '+': return one(U' ', 1, out);
    default: return false;
  }
}

}  // namespace

bool escape_at(std::string_view s, Escape& out) {
  if (s.empty() || !starts_escape(s[0])) return false;
  // An "&" before what goes on no name and shows ("&(", "&;", "&<") starts none.
  if (const auto b = s.size() > 1 ? static_cast<unsigned char>(s[1]) : 0xFF; s[0] == '&' && b < 0x80 && !kInName[b])
    return false;
  if (settled_numeric_reference(s, out)) return true;
  // A reader does not see what shows as nothing: "%2\u200B1" reads "%21", an escape, and
  // so does "&am\uFEFFp;". Such characters inside are taken out, and the escape then
  // takes the bytes it spans in the text.
  const bool written = escape_as_written(s, out);
  // Read as written, an escape holds only ASCII; one that goes on as far as it can (a
  // "%", "\" or "+" escape, a reference closed by its ";") goes no further without them.
  if (written && (s[0] != '&' || s[out.length - 1] == ';')) return true;
  bool invisible = false;
  for (std::size_t at = written ? out.length : 1; at < s.size() && at < kLookahead;) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b >= 0x80) {
      const std::size_t len = invisible_at(s, at);
      if (len == 0) break;
      invisible = true;
      at += len;
      continue;
    }
    if (s[0] == '&' ? !kInName[b] : !could_take(s[0], at, b)) break;
    ++at;
  }
  if (!invisible) return written;
  std::array<char, kLookahead> seen{};
  std::array<std::size_t, kLookahead> ends{};
  std::size_t size = 0;
  for (std::size_t at = 0; at < s.size() && size < seen.size();) {
    if (const std::size_t len = static_cast<unsigned char>(s[at]) >= 0x80 ? invisible_at(s, at) : 0) {
      at += len;
      continue;
    }
    seen[size] = s[at++];
    ends[size++] = at;
  }
  if (!escape_as_written({seen.data(), size}, out)) return false;
  out.length = ends[out.length - 1];
  return true;
}

std::optional<Escape> escape_at(std::string_view s) {
  Escape e;
  if (!escape_at(s, e)) return std::nullopt;
  return e;
}

namespace {

void append_char(std::string& out, char32_t cp) {
  if (cp >= kRawByte) out += static_cast<char>(cp - kRawByte);
  else append_utf8(out, cp);
}

}  // namespace

std::optional<std::size_t> Unescaper::quiet_name(std::size_t from, int depth) {
  if (!shortcuts_) return std::nullopt;
  // The look that skips ahead asks first, the reading asks again of the same "&".
  if (depth == 1) {
    if (quiet_memo_.first != from) quiet_memo_ = {from, quiet_name_of(from, depth)};
    return quiet_memo_.second;
  }
  return quiet_name_of(from, depth);
}

std::optional<std::size_t> Unescaper::quiet_name_of(std::size_t from, int depth) {
  // Letters no reference begins with: whatever a round makes of what ends them, no
  // reference starts before them.
  if (begins_no_reference_at(from)) {
    std::size_t end = from;
    while (end < text_.size() && end - from + 1 < kLookahead && is_alnum(text_[end])) ++end;
    return end;
  }
  return name_end(from, depth);
}
std::optional<std::size_t> Unescaper::name_end(std::size_t from, int depth) {
  std::size_t end = from;
  while (end < text_.size() && end - from + 1 < kLookahead) {
    // What shows as nothing goes on a name as it goes on any escape.
    if (static_cast<unsigned char>(text_[end]) >= 0x80) {
      const std::size_t len = invisible_at(text_, end);
      if (len == 0 || end + len - from + 1 >= kLookahead) break;
      end += len;
      continue;
    }
    if (!could_take('&', end - from + 1, static_cast<unsigned char>(text_[end]))) break;
    if (text_[end++] == ';') return end;
  }
  if (end >= text_.size() || end - from + 1 >= kLookahead || !starts_escape(text_[end])) return end;
  // An escape after it: the name goes on only if what that stands for may go on a name,
  // or starts an escape that a later round may make so.
  if (text_[end] == '+') return std::nullopt;
  if (const auto& e = escape_here(end)) {
    if (e->count == 0) return std::nullopt;
    const char32_t c = e->chars[0];
    // What shows as nothing goes on a name, as it goes on any escape ("&am&#8203;p;" reads
    // "&am\u200Bp;" undone once, which reads "&"). (A blank an escape stands for goes on
    // no name: only a line broken where it fell leaves blanks inside one.)
    if (ends_name(c)) return end;
    // An "&" escaped in turn, that stays an "&", or that every round reads as an "&" or as
    // what ends a name. (`e` may be gone after the first question, which reads other
    // escapes into the cache.)
    if (c == '&' && e->count == 1) {
      const std::size_t after = end + e->length;
      if ((depth > 0 && stays_ampersand(after, depth - 1)) || ampersand_ends_name(after)) return end;
    }
    return std::nullopt;
  }
  // An "&" that stays as it is, and that no round changes either.
  if (text_[end] == '&' && depth > 0 && quiet_name(end + 1, depth - 1)) return end;
  return std::nullopt;
}

bool Unescaper::stays_ampersand(std::size_t after, int depth) {
  if (!shortcuts_) return false;
  if (depth == 1) {
    if (stays_memo_.first != after) stays_memo_ = {after, stays_ampersand_of(after, depth)};
    return stays_memo_.second;
  }
  return stays_ampersand_of(after, depth);
}

bool Unescaper::stays_ampersand_of(std::size_t after, int depth) {
  if (begins_no_reference_at(after)) return true;
  const auto end = quiet_name(after, depth);
  if (!end) return false;
  const std::size_t n = *end - after;
  // Letters no ";" closes, that begin no name written without one: no reference.
  if (n > 0 && text_[*end - 1] != ';' && is_alnum(text_[after])) {
    std::uint64_t packed = static_cast<unsigned char>(lower(text_[after]));
    if (!short_bare_beginning(packed)) return true;
    if (n > 1 && is_alnum(text_[after + 1]) &&
        !short_bare_beginning((packed << 8) | static_cast<unsigned char>(lower(text_[after + 1]))))
      return true;
  }
  std::array<char, kLookahead> again{'&'};
  std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(after), n, again.begin() + 1);
  Escape e;
  return !(kinds_ & kPageEscapes) || !read_escape({again.data(), n + 1}, e);
}

bool Unescaper::ampersand_ends_name(std::size_t from) {
  if (!(kinds_ & kPageEscapes)) return false;
  for (std::uint8_t round = 2; round <= rounds_; ++round) {
    if (from >= text_.size() || !is_alnum(text_[from])) return false;
    if (begins_only_names_that_end_names_at(from)) return true;
    // A name closed by its ";" that the next round reads as an "&" again ("amp;").
    Escape again;
    if (!escape_after_ampersand(from, again) || again.count != 1 || again.chars[0] != '&') return false;
    from += again.length - 1;
  }
  // Every round reads an "&" there.
  return true;
}

bool Unescaper::begins_only_names_that_end_names_at(std::size_t from) {
  std::array<char, sizeof(NameKey)> letters{};
  std::size_t n = 0;
  while (from + n < text_.size() && n < letters.size() &&
         (letters[n] = kAlnumLower[static_cast<unsigned char>(text_[from + n])]) != '\0')
    ++n;
  if (n == letters.size() && from + n < text_.size() && is_alnum(text_[from + n]))
    return begins_only_names_that_end_names(text_.substr(from));
  NameKey word;
  std::memcpy(word.data(), letters.data(), letters.size());
  return ending_words_.get(word, [&] { return begins_only_names_that_end_names(text_.substr(from)); });
}

bool Unescaper::begins_no_reference_at(std::size_t from) {
  if (no_reference_memo_.first != from) no_reference_memo_ = {from, begins_no_reference_of(from)};
  return no_reference_memo_.second;
}

bool Unescaper::begins_no_reference_of(std::size_t from) {
  // The letters in lower case are what the answer turns on, where they end within a key.
  std::array<char, sizeof(NameKey)> letters{};
  std::size_t n = 0;
  while (from + n < text_.size() && n < letters.size() && (letters[n] = kAlnumLower[static_cast<unsigned char>(text_[from + n])]) != '\0')
    ++n;
  if (n == 0 || (n == letters.size() && from + n < text_.size() && is_alnum(text_[from + n])))
    return begins_no_reference(text_.substr(from));
  NameKey word;
  std::memcpy(word.data(), letters.data(), letters.size());
  return words_.get(word, [&] { return begins_no_reference(text_.substr(from)); });
}

const std::optional<Escape>& Unescaper::escape_here(std::size_t at) {
  auto& slot = cache_[at % cache_.size()];
  if (slot.first != at) {
    slot.first = at;
    // Made in its slot: the readers that ask read it field by field.
    // (A numeric reference that nothing after it joins, most of a page that numbers its
    // characters, is read at once; a name closed by its ";" as the text first holds it.)
    auto& e = slot.second.emplace();
    const auto s = text_.substr(at);
    if (!(escape_kind(s[0]) & kinds_) || !(settled_numeric_reference(s, e) || read_escape(s, e, at)))
      slot.second.reset();
  }
  return slot.second;
}

bool Unescaper::read_escape(std::string_view s, Escape& out, std::size_t at) {
  NameKey name{};
  bool closed = false;
  // The text's own rest is keyed at its place, where the skip may have asked just before.
  if (shortcuts_ && s[0] == '&') name = at != std::string_view::npos ? name_key_at(at, closed) : name_key(s, closed);
  if (name[0] == 0) return escape_at(s, out);
  const Named& known = names_.get(name, [&] {
    Named read{};
    read.found = escape_at(s, out);
    if (read.found) read = {out.chars, out.count, static_cast<std::uint8_t>(out.length), true};
    return read;
  });
  if (known.found) {
    out.chars = known.chars;
    out.count = known.count;
    out.length = known.length;
  }
  return known.found;
}

void Unescaper::remember_key(std::size_t at) {
  key_memo_.at = at;
  key_memo_.key = name_key(text_.substr(at), key_memo_.closed);
}

std::optional<std::pair<char32_t, std::size_t>> Unescaper::settled_twice(std::size_t end, std::uint8_t round) {
  Escape again;
  if (rounds_ < round || !(escape_after_ampersand(end, again) || name_after_ampersand(end, again)) || again.count != 1)
    return std::nullopt;
  const char32_t c = again.chars[0];
  const std::size_t to = end + again.length - 1;
  if (c < 0x80 && starts_escape(static_cast<char>(c))) {
    if (c != '&') return std::nullopt;
    // An "&" again ("&amp;amp;not"), which the round after reads with the text after it.
    if (!stays_ampersand(to)) return settled_twice(to, static_cast<std::uint8_t>(round + 1));
  }
  return std::pair{c, to};
}

bool Unescaper::name_after_ampersand(std::size_t from, Escape& out) {
  if (!(kinds_ & kPageEscapes)) return false;
  const auto end = quiet_name(from);
  if (!end || *end == from) return false;
  const std::size_t n = *end - from;
  std::array<char, kLookahead> again{'&'};
  std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(from), n, again.begin() + 1);
  return read_escape({again.data(), n + 1}, out);
}

bool Unescaper::escape_after_ampersand(std::size_t from, Escape& out) {
  if (!(kinds_ & kPageEscapes)) return false;
  std::size_t end = from;
  while (end < text_.size() && end - from < kLongestKeyedName && is_alnum(text_[end])) ++end;
  if (end == from || end >= text_.size() || text_[end] != ';') return false;
  std::array<char, kLongestKeyedName + 2> again{'&'};
  std::copy(text_.begin() + static_cast<std::ptrdiff_t>(from), text_.begin() + static_cast<std::ptrdiff_t>(end + 1),
            again.begin() + 1);
  return read_escape({again.data(), end - from + 2}, out);
}

void Unescaper::take(const Escape& e) {
  for (std::size_t k = 0; k < e.count; ++k) {
    const char32_t c = e.chars[k];
    const bool starter = c < 0x80 && starts_escape(static_cast<char>(c));
    push({{c, at_, at_ + e.length}, 1, static_cast<std::uint8_t>(starter ? 1 : rounds_)});
  }
  at_ += e.length;
}

bool Unescaper::read() {
  if (at_ >= text_.size()) return false;
  const auto b = static_cast<unsigned char>(text_[at_]);
  if (starts_escape(static_cast<char>(b))) {
    if (const auto& e = escape_here(at_)) {
      take(*e);
      return true;
    }
    // An "&" that starts no reference starts none in a later round either, unless a
    // character its name may hold comes out of an escape after it.
    const bool settled = b == '&' && quiet_name(at_ + 1);
    push({{b, at_, at_ + 1}, 0, settled ? rounds_ : std::uint8_t{1}});
    ++at_;
    return true;
  }
  char32_t cp = b;
  std::size_t len = 1;
  if (b >= 0x80) {
    len = decode_utf8(text_, at_, cp);
    if (len == 0) {
      cp = kRawByte + b;
      len = 1;
    }
  }
  push({{cp, at_, at_ + len}, 0, rounds_});
  at_ += len;
  return true;
}

void Unescaper::fill(std::size_t n) {
  while (size_ < std::min(n, ring_.size() - 2) && read()) {
  }
}

void Unescaper::bring(std::size_t k, std::size_t round) {
  while (k < size_ && held(k).passed < round) advance(k);
}

void Unescaper::advance(std::size_t k) {
  const std::size_t round = held(k).passed + 1u;
  const auto starter = static_cast<char>(held(k).c.cp);
  // What follows, as the round before read it.
  fill(k + 2);
  bring(k + 1, round - 1);
  const bool more = k + 1 < size_;
  // A character that no round changes any more after it ends every later round's
  // chance too.
  if (more && !could_continue(starter, held(k + 1).c.cp) && held(k + 1).passed >= rounds_) {
    held(k).passed = rounds_;
    return;
  }
  if (more ? could_continue(starter, held(k + 1).c.cp) : starter == '+') {
    // As many characters as the escape may take, brought through the round before;
    // whether that round made any of them: where it made none, it read the same
    // characters as this round and found no escape in them.
    std::size_t n = 0;
    bool fresh = false;
    bool settled = true;  // no later round changes any of them
    for (; n < kLookahead; ++n) {
      if (k + n >= size_) fill(k + n + 1);
      if (k + n >= size_) break;
      if (held(k + n).passed + 1u < round) bring(k + n, round - 1);
      const Held& h = held(k + n);
      if (!could_take(starter, n, h.c.cp) || (starter == '&' && h.made > 0 && h.c.cp < 0x80 && is_blank(static_cast<char>(h.c.cp)))) {
        // What ends them may yet become what goes on them, in a later round.
        settled = settled && h.passed >= rounds_;
        break;
      }
      fresh = fresh || h.made + 1u == round;
      settled = settled && (n == 0 || h.passed >= rounds_);
      if (starter == '&' && h.c.cp == ';') {
        ++n;
        break;
      }
    }
    if (fresh) {
      // They as text, and where each one's bytes end in it.
      std::array<char, kLookahead * 4> bytes;
      std::array<std::size_t, kLookahead> ends;
      std::size_t size = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const char32_t c = held(k + j).c.cp;
        if (c < 0x80) {
          bytes[size++] = static_cast<char>(c);
        } else {
          std::string one;
          append_char(one, c);
          size += one.copy(bytes.data() + size, one.size());
        }
        ends[j] = size;
      }
      if (Escape e; (escape_kind(starter) & kinds_) && escape_at({bytes.data(), size}, e)) {
        // An escape ends with a character, never inside one.
        const auto used = static_cast<std::size_t>(
            std::ranges::find(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(n), e.length) - ends.begin()) + 1;
        if (used <= n) {
          const Char whole{0, held(k).c.from, held(k + used - 1).c.to};
          deeper_.push_back(whole.from);
          // The escape's characters in place of the `used` it took.
          const std::size_t shift = used - e.count;
          for (std::size_t j = k + e.count; j + shift < size_; ++j) held(j) = held(j + shift);
          size_ -= shift;
          for (std::size_t j = 0; j < e.count; ++j) {
            const char32_t c = e.chars[j];
            const bool starts = c < 0x80 && starts_escape(static_cast<char>(c));
            held(k + j) = {{c, whole.from, whole.to}, static_cast<std::uint8_t>(round),
                           static_cast<std::uint8_t>(starts ? round : rounds_)};
          }
          return;
        }
      }
    }
    // Letters that no round changes, that no reference begins with: whatever a later
    // round makes of what ends them, this "&" starts no reference.
    if (!settled && starter == '&' && shortcuts_) {
      std::array<char, kLongestName + 1> letters;
      std::size_t m = 0;
      for (; m < letters.size() && k + 1 + m < size_; ++m) {
        const Held& h = held(k + 1 + m);
        if (h.passed < rounds_ || h.c.cp >= 0x80 || !is_alnum(static_cast<char>(h.c.cp))) break;
        letters[m] = static_cast<char>(h.c.cp);
      }
      if (begins_no_reference({letters.data(), m})) {
        held(k).passed = rounds_;
        return;
      }
    }
    // Characters no round changes any more: every later round reads them as this one.
    if (settled) {
      held(k).passed = rounds_;
      return;
    }
  }
  held(k).passed = static_cast<std::uint8_t>(round);
}

bool Unescaper::next(Char& out) {
  // Most of a page is characters that start no escape, with none held before them: no
  // round has anything to undo there.
  if (size_ == 0 && at_ < text_.size() && shortcuts_) {
    const char b = text_[at_];
    if (static_cast<unsigned char>(b) < 0x80 && !starts_escape(b)) {
      out = {static_cast<char32_t>(b), at_, at_ + 1};
      ++at_;
      return true;
    }
    // And an escape that stands for one character that starts none.
    if (starts_escape(b)) {
      if (const auto& found = escape_here(at_)) {
        const Escape& e = *found;
        if (e.count == 1 && !(e.chars[0] < 0x80 && starts_escape(static_cast<char>(e.chars[0])))) {
          out = {e.chars[0], at_, at_ + e.length};
          at_ += e.length;
          return true;
        }
        // An "&" escaped ("&amp;"), where the text after it is no escape: the next round
        // reads it with that text as it stands, and so would every round after that.
        // (The look at that text may take this escape's slot.)
        const std::size_t after = at_ + e.length;
        if (e.count == 1 && e.chars[0] == '&') {
          const Escape ampersand = e;
          if (stays_ampersand(after)) {
            out = {'&', at_, after};
            at_ = after;
            return true;
          }
          // An "&" escaped twice, handed out as the next round reads it where that is
          // settled: a round after the first undid it.
          if (const auto twice = settled_twice(after)) {
            deeper_.push_back(at_);
            out = {twice->first, at_, twice->second};
            at_ = twice->second;
            return true;
          }
          take(ampersand);
        } else {
          take(e);
        }
      } else if (b == '&' && quiet_name(at_ + 1)) {
        out = {'&', at_, at_ + 1};
        ++at_;
        return true;
      }
    }
  }
  for (;;) {
    if (size_ == 0 && !read()) return false;
    if (size_ == 0) continue;
    // An "&" an escape stood for, first in the ring, whichever round made it ("&amp;", or
    // "&amp;amp;" read twice): nothing before it is left to change, so what follows it is
    // the text after the escape, however much of that is read ahead, and the "&" stays
    // one where that text lets it (`stays_ampersand`). (Else every "&amp;" of a page would
    // read the next one ahead, and none would be handed out without being brought through
    // every round; and on a page escaped twice, each would wait on the next in turn.)
    if (Held& h = held(0); h.passed < rounds_ && h.made > 0 && h.c.cp == '&' && stays_ampersand(h.c.to))
      h.passed = rounds_;
    if (held(0).passed >= rounds_) {
      out = held(0).c;
      first_ = (first_ + 1) % ring_.size();
      --size_;
      return true;
    }
    advance(0);
  }
}

}  // namespace omvela::xpico
