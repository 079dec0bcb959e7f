/*
 * Texts are walked one code point at a time, with the byte offset and length of each, so pieces
 * can be cut from the input without splitting a character. Most walks step over invalid bytes and
 * carry on; the check of names stops at them and reports them. Trimming, splitting and taking a
 * prefix return views into the caller's text, valid only as long as that text is.
 */
#include "client/src/xpico/unicode.hpp"

#include "client/src/lib/text.hpp"

namespace omvela::xpico {

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

namespace {

// Walks the text as characters; invalid bytes count as one non-space character each.
template <class F>
void each_char(std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = decode_utf8(s, i, cp, bad);
    // A length of 0 marks an invalid sequence, and `bad` then says how many bytes to step over; it
    // must be at least 1 or the walk would never move on.
    if (len == 0) {
      len = bad;
      cp = 0xFFFD;
    }
    f(i, len, cp);
    i += len;
  }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = decode_utf8(bytes, i, cp, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view trim_space(std::string_view text) {
  // `first` at the text's size means no character but blanks so far. For " ab " it ends at 1 and
  // `last` at 3, giving "ab"; blanks inside stay because `last` moves past them with the next
  // character.
  std::size_t first = text.size(), last = 0;
  each_char(text, [&](std::size_t i, std::size_t len, char32_t cp) {
    if (is_space(cp)) return;
    if (first == text.size()) first = i;
    last = i + len;
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  each_char(text, [&](std::size_t i, std::size_t, char32_t cp) {
    if (is_space(cp)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  });
  // The last piece has no blank after it to close it.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::string squeeze_space(std::string_view text) {
  std::string out;
  for (auto piece : split_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  each_char(text, [&](std::size_t, std::size_t, char32_t) { ++n; });
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t n = 0, end = text.size();
  bool cut = false;
  each_char(text, [&](std::size_t i, std::size_t, char32_t) {
    // The prefix ends where character number `count`, counted from 0, begins: in "aéb" with a
    // count of 2 that is byte 3. A text with no such character is returned whole.
    if (!cut && n == count) {
      end = i;
      cut = true;
    }
    ++n;
  });
  return text.substr(0, end);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so only ASCII letters change and
  // the length stays the same.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position without moving `pos`, so the loop would not end.
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, pos)) {
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}

std::optional<NameFault> xml_name_fault(std::string_view name, bool blanks_kept) {
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(name, i, cp);
    if (length == 0) return NameFault{false, 0};
    const bool blank = cp == 0x09 || cp == 0x0A || cp == 0x0D;
    // A tab passes with `blanks_kept` true and is returned as character 9 with it false.
    if ((cp < 0x20 && !(blank && blanks_kept)) || cp == 0xFFFE || cp == 0xFFFF) return NameFault{true, cp};
    i += length;
  }
  return std::nullopt;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  // Lowering keeps the length, so texts of different sizes are told apart before anything is
  // copied.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace omvela::xpico
