#include "client/src/lib/text.hpp"

#include "client/src/lib/unicode_tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace omvela {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<boost::asio::ip::address> parse_ip(std::string_view text, bool v6) {
  // Scope ids and surrounding blanks are not part of a unit address.
  if (text.empty() || text.find_first_of("% \t") != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  std::string owned(text);
  if (v6) {
    auto a = boost::asio::ip::make_address_v6(owned, ec);
    if (ec) return std::nullopt;
    return boost::asio::ip::address(a);
  }
  auto a = boost::asio::ip::make_address_v4(owned, ec);
  if (ec) return std::nullopt;
  return boost::asio::ip::address(a);
}

// Controls, the line and paragraph separators and what shows as nothing at all.
bool is_invisible(char32_t cp) { return is_control(cp) || cp == 0x2028 || cp == 0x2029 || is_default_ignorable(cp); }

// Characters that do not print on their own: the invisible ones, combining marks and
// the interlinear annotation marks.
bool is_unprintable(char32_t cp) {
  if (is_invisible(cp)) return true;
  static constexpr std::array<std::pair<char32_t, char32_t>, 8> ranges{{
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
      {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}, {0xFFF9, 0xFFFB},
  }};
  for (auto [lo, hi] : ranges)
    if (cp >= lo && cp <= hi) return true;
  return false;
}

// `needs_escape` is asked with the text and the character's place in it, as whether a
// joiner shows depends on its neighbours.
template <class Pred>
std::string escape(std::string_view text, Pred needs_escape, bool quote) {
  std::string out;
  out.reserve(text.size() + 2);
  if (quote) out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (quote && (cp == '"' || cp == '\\')) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == 0) {
      out += "\\0";
    } else if (needs_escape(text, i, cp)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  if (quote) out += '"';
  return out;
}

}  // namespace

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_direction_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

bool is_zero_width(char32_t cp) { return (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF; }

namespace {

// The range of a sorted table that holds `cp`, or null. The ranges do not overlap: the
// first one that ends at or past `cp` is the only one that can hold it.
template <class Table>
auto range_of(const Table& table, char32_t cp) -> const typename Table::value_type* {
  using Range = typename Table::value_type;
  const auto it = std::ranges::lower_bound(table, cp, {}, &Range::last);
  return it != table.end() && it->first <= cp ? &*it : nullptr;
}

bool is_virama(char32_t cp) { return range_of(unicode::kVirama, cp) != nullptr; }
bool is_pictographic(char32_t cp) { return range_of(unicode::kExtendedPictographic, cp) != nullptr; }
bool is_emoji_modifier(char32_t cp) { return range_of(unicode::kEmojiModifier, cp) != nullptr; }

// Nothing for a character that joins with neither neighbour.
std::optional<unicode::Joining> joining_type(char32_t cp) {
  const auto* range = range_of(unicode::kJoiningTypes, cp);
  return range ? std::optional(range->type) : std::nullopt;
}
bool is_transparent(char32_t cp) { return joining_type(cp) == unicode::Joining::Transparent; }

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextStyle = 0xFE0E;
constexpr char32_t kEmojiStyle = 0xFE0F;

struct Placed {
  char32_t cp;
  std::size_t at;  // its first byte
};

// The character that ends at byte `end`; a byte that ends no valid sequence reads as
// U+FFFD on its own.
std::optional<Placed> char_before(std::string_view text, std::size_t end) {
  if (end == 0) return std::nullopt;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t cp = 0;
  if (decode_utf8(text, start, cp) == end - start) return Placed{cp, start};
  return Placed{0xFFFD, end - 1};
}

std::optional<Placed> char_at(std::string_view text, std::size_t at, std::size_t& length) {
  if (at >= text.size()) return std::nullopt;
  char32_t cp = 0;
  std::size_t bad = 0;
  length = decode_utf8(text, at, cp, bad);
  if (length == 0) {
    length = bad;
    cp = 0xFFFD;
  }
  return Placed{cp, at};
}

}  // namespace

bool is_default_ignorable(char32_t cp) { return range_of(unicode::kDefaultIgnorable, cp) != nullptr; }

bool is_joiner(char32_t cp) {
  return cp == kZeroWidthNonJoiner || cp == kZeroWidthJoiner || cp == kTextStyle || cp == kEmojiStyle;
}

bool joiner_in_place(std::string_view text, std::size_t at) {
  std::size_t length = 0;
  const auto self = char_at(text, at, length);
  if (!self) return false;
  const auto before = char_before(text, at);
  const std::size_t after = at + length;
  switch (self->cp) {
    case kZeroWidthNonJoiner: {
      // After a virama it keeps two consonants from making a conjunct: the virama shows.
      if (before && is_virama(before->cp)) return true;
      // Between two letters of a cursive script that would join, it keeps them apart:
      // the left one joins towards its follower, the right one towards its forerunner,
      // and marks between (transparent to the join) do not count.
      auto left = before;
      while (left && is_transparent(left->cp)) left = char_before(text, left->at);
      const auto left_type = left ? joining_type(left->cp) : std::nullopt;
      if (left_type != unicode::Joining::Left && left_type != unicode::Joining::Dual) return false;
      std::size_t next = after;
      auto right = char_at(text, next, length);
      while (right && is_transparent(right->cp)) {
        next += length;
        right = char_at(text, next, length);
      }
      const auto right_type = right ? joining_type(right->cp) : std::nullopt;
      return right_type == unicode::Joining::Right || right_type == unicode::Joining::Dual;
    }
    case kZeroWidthJoiner: {
      // After a virama it asks for the first consonant's half form.
      if (before && is_virama(before->cp)) return true;
      // An emoji ZWJ sequence: an emoji, perhaps with its emoji style or skin tone, then
      // the joiner and the next emoji, which the two become one picture with.
      auto left = before;
      while (left && (left->cp == kEmojiStyle || is_emoji_modifier(left->cp))) left = char_before(text, left->at);
      if (!left || !is_pictographic(left->cp)) return false;
      const auto right = char_at(text, after, length);
      return right && is_pictographic(right->cp);
    }
    case kTextStyle:
    case kEmojiStyle:
      // It picks whether the character before it is drawn as a picture or as text, as
      // emoji pickers and some keyboards write it after what they insert. With nothing
      // to style (at the start, after a blank or another invisible character) it only
      // hides in the name.
      return before && !is_invisible(before->cp) && !is_space(before->cp);
    default:
      return false;
  }
}

std::string_view utf8_in(char32_t cp, std::array<char, 4>& room) {
  auto at = [&](std::size_t i, std::uint32_t v) { room[i] = static_cast<char>(v); };
  if (cp < 0x80) {
    at(0, cp);
    return {room.data(), 1};
  }
  if (cp < 0x800) {
    at(0, 0xC0 | (cp >> 6));
    at(1, 0x80 | (cp & 0x3F));
    return {room.data(), 2};
  }
  if (cp < 0x10000) {
    at(0, 0xE0 | (cp >> 12));
    at(1, 0x80 | ((cp >> 6) & 0x3F));
    at(2, 0x80 | (cp & 0x3F));
    return {room.data(), 3};
  }
  at(0, 0xF0 | (cp >> 18));
  at(1, 0x80 | ((cp >> 12) & 0x3F));
  at(2, 0x80 | ((cp >> 6) & 0x3F));
  at(3, 0x80 | (cp & 0x3F));
  return {room.data(), 4};
}

void append_utf8(std::string& out, char32_t cp) {
  std::array<char, 4> room{};
  out += utf8_in(cp, room);
}

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  // The sequence length the lead byte announces, and the range its second byte must
  // fall in: that range alone rules out overlong forms, surrogates and code points
  // past U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  char32_t value = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    auto b = static_cast<unsigned char>(s[i + k]);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
    value = value << 6 | (b & 0x3F);
  }
  out = value;
  return len;
}

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
  std::size_t bad = 0;
  return decode_utf8(s, i, out, bad);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::string out(bytes.size() * 3 - 1, ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[i * 3] = kHexDigits[bytes[i] >> 4];
    out[i * 3 + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string to_hex_cut(std::span<const std::uint8_t> bytes, std::size_t limit) {
  if (bytes.size() <= limit) return to_hex(bytes);
  return fmt::format("{} ... ({} bytes)", to_hex(bytes.first(limit)), bytes.size());
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',' || c == '-') continue;
    int v = hex_value(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::expected<boost::asio::ip::tcp::endpoint, UnitAddrFault> read_unit_addr(std::string_view text) {
  using boost::asio::ip::tcp;
  auto with_port = [](std::optional<boost::asio::ip::address> ip,
                      std::string_view port_text) -> std::expected<tcp::endpoint, UnitAddrFault> {
    if (!ip) return std::unexpected(UnitAddrFault::NotAnAddress);
    auto port = parse_port(port_text);
    if (!port) {
      const bool digits = !port_text.empty() && port_text.find_first_not_of("0123456789") == std::string_view::npos;
      return std::unexpected(digits ? UnitAddrFault::PortOutOfRange : UnitAddrFault::NotAnAddress);
    }
    if (*port == 0) return std::unexpected(UnitAddrFault::PortZero);
    return tcp::endpoint(*ip, *port);
  };
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::unexpected(UnitAddrFault::NotAnAddress);
    return with_port(parse_ip(text.substr(1, close - 1), true), text.substr(close + 2));
  }
  if (auto colon = text.find(':'); colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    return with_port(parse_ip(text.substr(0, colon), false), text.substr(colon + 1));
  }
  bool v6 = text.find(':') != std::string_view::npos;
  auto ip = parse_ip(text, v6);
  if (!ip) return std::unexpected(UnitAddrFault::NotAnAddress);
  return tcp::endpoint(*ip, kUnitPort);
}

std::optional<boost::asio::ip::tcp::endpoint> parse_unit_addr(std::string_view text) {
  auto addr = read_unit_addr(text);
  if (!addr) return std::nullopt;
  return *addr;
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  // Dotted decimal by hand: this text is made for every session, and the library's
  // way goes through inet_ntop and a printf.
  const auto bytes = ep.address().to_v4().to_bytes();
  return fmt::format("{}.{}.{}.{}:{}", bytes[0], bytes[1], bytes[2], bytes[3], ep.port());
}

std::string quoted(std::string_view text) {
  return escape(text, [](std::string_view, std::size_t, char32_t cp) { return is_unprintable(cp); }, true);
}

std::string quoted_keeping_joiners(std::string_view text) {
  return escape(
      text,
      [](std::string_view t, std::size_t at, char32_t cp) { return is_unprintable(cp) && !joiner_in_place(t, at); },
      true);
}

std::string escape_controls(std::string_view text) {
  bool plain = true;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || u >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  return escape(text, [](std::string_view, std::size_t, char32_t cp) { return is_control(cp); }, false);
}

std::string escape_invisible(std::string_view text) {
  return escape(text, [](std::string_view, std::size_t, char32_t cp) { return is_invisible(cp); }, false);
}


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
    if (len == 0) {
      len = bad;
      cp = 0xFFFD;
    }
    f(i, len, cp);
    i += len;
  }
}

}  // namespace

std::string clean_text(std::string_view text, LineBreaks breaks) {
  if (std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(text);
  std::string out;
  out.reserve(text.size());
  each_char(text, [&](std::size_t i, std::size_t len, char32_t cp) {
    if (cp == 0xFFFD) {
      out += "\uFFFD";
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += breaks == LineBreaks::Keep ? '\n' : ' ';
    } else if (is_direction_control(cp)) {
      // Dropped: it would turn the rest of a terminal's line, or a row of the page, around.
    } else if (!is_control(cp)) {
      out.append(text.substr(i, len));
    } else if (breaks == LineBreaks::Keep) {
      if (cp == '\t' || cp == '\n' || cp == '\r') out += static_cast<char>(cp);
    } else if (is_space(cp)) {
      out += ' ';
    }
  });
  return out;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  const auto kept = first_chars(text, max_chars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\u2026";
}

std::string cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view kEllipsis = "\u2026";
  std::size_t end = 0;
  each_char(text, [&](std::size_t i, std::size_t len, char32_t) {
    if (end == i && i + len + kEllipsis.size() <= max_bytes) end = i + len;
  });
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

std::optional<std::string> not_text(std::string_view bytes) {
  std::size_t chars = 0, odd = 0;
  bool nul = false;
  // An invalid sequence reads as U+FFFD, and so counts.
  each_char(bytes, [&](std::size_t, std::size_t, char32_t cp) {
    ++chars;
    if (cp == 0) nul = true;
    if (cp == 0xFFFD || (is_control(cp) && !is_space(cp))) ++odd;
  });
  if (!nul && odd * 8 <= chars) return std::nullopt;
  return fmt::format("{} bytes that are not text", bytes.size());
}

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
  std::size_t first = text.size(), last = 0;
  each_char(text, [&](std::size_t i, std::size_t len, char32_t cp) {
    if (is_space(cp)) return;
    if (first == text.size()) first = i;
    last = i + len;
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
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
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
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
    if ((cp < 0x20 && !(blank && blanks_kept)) || cp == 0xFFFE || cp == 0xFFFF) return NameFault{true, cp};
    i += length;
  }
  return std::nullopt;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace omvela
