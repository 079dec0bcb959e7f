#include "client/src/xpico/secret_filter.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/html_entities.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace omvela::xpico {
namespace {

// A form shorter than this would match ordinary words of a message.
constexpr std::size_t kShortestForm = 4;
// A beginning of a passphrase this long or longer is never taken for ordinary words.
constexpr std::size_t kLongBeginning = 8;
// A text encoded more often than this is not undone to the end.
constexpr int kDecodeRounds = 4;

// A text in one of its forms, each byte with the source range of what it came from,
// so that a match maps back onto the source. Without `mapped` only the text is kept.
struct View {
  bool mapped = false;
  std::string text;
  std::vector<std::size_t> from;
  std::vector<std::size_t> to;

  static View of(std::string_view source, bool mapped) {
    View v{mapped, std::string(source), {}, {}};
    if (mapped) {
      for (std::size_t i = 0; i < source.size(); ++i) {
        v.from.push_back(i);
        v.to.push_back(i + 1);
      }
    }
    return v;
  }
  // What bytes `first` to `last` (exclusive) of this view came from.
  std::size_t begin(std::size_t first) const { return mapped ? from[first] : first; }
  std::size_t end(std::size_t last) const { return mapped ? to[last - 1] : last; }

  void push(std::string_view bytes, std::size_t b, std::size_t e) {
    text += bytes;
    if (!mapped) return;
    from.insert(from.end(), bytes.size(), b);
    to.insert(to.end(), bytes.size(), e);
  }
  // Bytes `first` to `last` of `in` as they are, with their own source ranges.
  void copy(const View& in, std::size_t first, std::size_t last) {
    text.append(in.text, first, last - first);
    if (!mapped) return;
    from.insert(from.end(), in.from.begin() + static_cast<std::ptrdiff_t>(first),
                in.from.begin() + static_cast<std::ptrdiff_t>(last));
    to.insert(to.end(), in.to.begin() + static_cast<std::ptrdiff_t>(first), in.to.begin() + static_cast<std::ptrdiff_t>(last));
  }
};

// `count` hexadecimal digits at the start of `s`, or nothing.
std::optional<std::uint32_t> hex_number(std::string_view s, std::size_t count) {
  if (s.size() < count) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int d = hex_value(s[k]);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

bool is_character(std::uint32_t cp) { return cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// A character reference at the start of `s`: the UTF-8 it stands for and its length.
struct Reference {
  std::string bytes;
  std::size_t length;
};

// The named reference at the start of `s` ("&amp;", "&hellip;", "&excl;", "&copy"):
// any name HTML knows, as a page's reader decodes it. Names that HTML also reads without
// their ";" are decoded so too, as the longest such name the text begins with ("&notit"
// reads as "¬it"). A name no page knows in that letter case is tried in lower case: a
// module that writes its page in capitals writes "&AMP;" and "&HELLIP;".
std::optional<Reference> named_reference_at(std::string_view s) {
  constexpr std::size_t kLongestName = 40;
  std::size_t n = 1;
  while (n < s.size() && n <= kLongestName && std::isalnum(static_cast<unsigned char>(s[n]))) ++n;
  const std::string_view name = s.substr(1, n - 1);
  if (name.empty()) return std::nullopt;
  auto find = [](std::string_view key) -> std::optional<std::string_view> {
    auto it = std::ranges::lower_bound(kHtmlEntities, key, {}, &std::pair<std::string_view, std::string_view>::first);
    if (it == kHtmlEntities.end() || it->first != key) return std::nullopt;
    return it->second;
  };
  const std::string lower = ascii_lower(name);
  if (n < s.size() && s[n] == ';') {
    for (const std::string& key : {std::string(name) + ';', lower + ';'})
      if (auto value = find(key)) return Reference{std::string(*value), n + 1};
  }
  for (std::size_t k = name.size(); k > 0; --k) {
    for (std::string_view key : {name.substr(0, k), std::string_view(lower).substr(0, k)})
      if (auto value = find(key)) return Reference{std::string(*value), k + 1};
  }
  return std::nullopt;
}

// The reference at the start of `s`: named (`named_reference_at`) or numeric ("&#39;",
// "&#x27;"). A numeric one needs no ";": a page's reader ends it at the first character
// that is no digit ("&#83&#51" reads as "S3").
std::optional<Reference> reference_at(std::string_view s) {
  if (!s.starts_with("&#")) return named_reference_at(s);
  std::size_t at = 2;
  const bool hex = at < s.size() && (s[at] == 'x' || s[at] == 'X');
  if (hex) ++at;
  std::uint32_t cp = 0;
  std::size_t digits = 0;
  for (; at < s.size(); ++at, ++digits) {
    const int d = hex ? hex_value(s[at]) : (s[at] >= '0' && s[at] <= '9' ? s[at] - '0' : -1);
    if (d < 0) break;
    // Leading zeros are allowed; anything past the last code point is not a character.
    cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
  }
  if (digits == 0 || !is_character(cp)) return std::nullopt;
  if (at < s.size() && s[at] == ';') ++at;
  Reference out{{}, at};
  append_utf8(out.bytes, static_cast<char32_t>(cp));
  return out;
}

// The JSON escape at the start of `s` ("\u0026", "\ud83d\ude00", "\n", "\""): what it
// stands for and its length.
std::optional<std::pair<char32_t, std::size_t>> json_escape_at(std::string_view s) {
  if (s.size() < 2 || s[0] != '\\') return std::nullopt;
  switch (s[1]) {
    case '"': case '\\': case '/': return std::pair{static_cast<char32_t>(s[1]), std::size_t{2}};
    case 'b': return std::pair{U'\b', std::size_t{2}};
    case 'f': return std::pair{U'\f', std::size_t{2}};
    case 'n': return std::pair{U'\n', std::size_t{2}};
    case 'r': return std::pair{U'\r', std::size_t{2}};
    case 't': return std::pair{U'\t', std::size_t{2}};
    case 'u': break;
    default: return std::nullopt;
  }
  auto unit = hex_number(s.substr(2), 4);
  if (!unit) return std::nullopt;
  if (*unit >= 0xD800 && *unit <= 0xDBFF && s.substr(6).starts_with("\\u")) {
    auto low = hex_number(s.substr(8), 4);
    if (low && *low >= 0xDC00 && *low <= 0xDFFF)
      return std::pair{static_cast<char32_t>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)), std::size_t{12}};
  }
  if (!is_character(*unit)) return std::nullopt;
  return std::pair{static_cast<char32_t>(*unit), std::size_t{6}};
}

// One round of decoding: references, percent escapes, "+" and JSON escapes.
View decoded(const View& in) {
  View out{in.mapped, {}, {}, {}};
  out.text.reserve(in.text.size());
  const std::string_view s = in.text;
  for (std::size_t i = 0; i < s.size();) {
    std::optional<Reference> code;
    if (s[i] == '&') {
      code = reference_at(s.substr(i));
    } else if (s[i] == '\\') {
      if (auto escape = json_escape_at(s.substr(i))) {
        code = Reference{{}, escape->second};
        append_utf8(code->bytes, escape->first);
      }
    }
    if (code) {
      out.push(code->bytes, in.begin(i), in.end(i + code->length));
      i += code->length;
    } else if (auto byte = s[i] == '%' ? hex_number(s.substr(i + 1), 2) : std::nullopt) {
      out.push(std::string(1, static_cast<char>(*byte)), in.begin(i), in.end(i + 3));
      i += 3;
    } else if (s[i] == '+') {
      out.push(" ", in.begin(i), in.end(i + 1));
      ++i;
    } else {
      out.copy(in, i, i + 1);
      ++i;
    }
  }
  return out;
}

View decoded_fully(View v) {
  for (int round = 0; round < kDecodeRounds; ++round) {
    auto next = decoded(v);
    if (next.text == v.text) break;
    v = std::move(next);
  }
  return v;
}

// Tags dropped, as a page reader drops them: from "<" through the next ">"; a "<"
// that no ">" follows ends the text.
View without_tags(const View& in) {
  View out{in.mapped, {}, {}, {}};
  const std::string_view s = in.text;
  for (std::size_t i = 0; i < s.size();) {
    const auto open = s.find('<', i);
    out.copy(in, i, open == std::string_view::npos ? s.size() : open);
    if (open == std::string_view::npos) break;
    const auto close = s.find('>', open);
    if (close == std::string_view::npos) break;
    i = close + 1;
  }
  return out;
}

// Characters that take no room where a text is shown: white space, controls and every
// character that shows as nothing at all (U+034F, U+200B, the soft hyphen, variation
// selectors, tags ...). Put inside a passphrase a module quotes, or inside the
// passphrase itself, they change nothing a reader sees.
bool invisible(char32_t cp) { return is_space(cp) || is_control(cp) || is_default_ignorable(cp); }

// The character a reader takes for the same as `cp`: the full-width forms of ASCII
// ("Ｓ３ｃｒｅｔ", "．") as ASCII, and capitals of the Latin, Greek and Cyrillic
// alphabets as small letters.
char32_t fold_char(char32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0x80) return cp;
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
      (cp >= 0x410 && cp <= 0x42F))
    return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  // Latin Extended-A pairs each capital with the small letter after it, the even one
  // first except in U+0139 to U+0148 and U+0179 to U+017E.
  const bool odd_first = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
  if (cp >= 0x100 && cp <= 0x17E && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x178 &&
      (cp % 2 == 1) == odd_first)
    return cp + 1;
  return cp;
}

// White space, controls and invisible characters dropped; letters folded (`fold_char`).
View folded(const View& in) {
  View out{in.mapped, {}, {}, {}};
  const std::string_view s = in.text;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = decode_utf8(s, i, cp, bad);
    if (len == 0) {
      out.copy(in, i, i + bad);
      i += bad;
      continue;
    }
    if (!invisible(cp)) {
      const char32_t same = fold_char(cp);
      if (same == cp) {
        out.copy(in, i, i + len);
      } else {
        std::string bytes;
        append_utf8(bytes, same);
        out.push(bytes, in.begin(i), in.end(i + len));
      }
    }
    i += len;
  }
  return out;
}

// The forms a text is compared in: as it stands; folded with its tags kept, before
// and after each round of decoding, as a module's page holds a passphrase in a form field's value
// or a link's query ("value=\"fish&amp;chips\"", "href=\"/wlan?key=fish%26chips\"") and
// what follows a passphrase escaped once may complete a reference in it when decoded
// again; with the page's own tags dropped before what it encoded is decoded (so an
// encoded "<" stays); and decoded first, tags dropped after (so a passphrase that holds
// an entity that reads as a tag matches however it was sent). Blanks go before anything
// is decoded too: a module that breaks its line inside "&gt;" has still written ">".
// And decoded with its blanks kept, round by round, for a passphrase whose plain form
// is too short to be looked for ("a       b"): it is still found as it was meant.
std::vector<View> forms_of(std::string_view text, bool mapped) {
  std::vector<View> forms;
  forms.push_back(View::of(text, mapped));
  for (int round = 0; round < kDecodeRounds; ++round) {
    auto next = decoded(forms.back());
    if (next.text == forms.back().text) break;
    forms.push_back(std::move(next));
  }
  const auto plain = folded(forms.front());
  forms.push_back(plain);
  auto undone = plain;  // decoded as often as it was encoded, at most kDecodeRounds
  for (int round = 0; round < kDecodeRounds; ++round) {
    auto next = decoded(undone);
    if (next.text == undone.text) break;
    undone = std::move(next);
    forms.push_back(folded(undone));
  }
  forms.push_back(folded(decoded_fully(without_tags(plain))));
  forms.push_back(folded(without_tags(undone)));
  return forms;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct Span {
  std::size_t from;
  std::size_t to;
};

// What a module's page or a web form masks the hidden part of a text with: the stars
// and the dots and circles of password fields ("*", "•", "●", "·", "∙", "＊", "・" ...).
// Letters ("xxxx") and "#" are ordinary words, and so are not marks.
bool is_mask(char32_t cp) {
  switch (cp) {
    case U'*':    // asterisk
    case 0x00B7:  // middle dot
    case 0x0387:  // Greek ano teleia, the middle dot's twin
    case 0x2022:  // bullet
    case 0x2027:  // hyphenation point
    case 0x204E:  // low asterisk
    case 0x2217:  // asterisk operator
    case 0x2219:  // bullet operator
    case 0x22C5:  // dot operator
    case 0x25CB:  // white circle
    case 0x25CF:  // black circle
    case 0x25E6:  // white bullet
    case 0x26AB:  // medium black circle
    case 0x2731:  // heavy asterisk
    case 0x2B24:  // black large circle
    case 0x30FB:  // katakana middle dot
    case 0xFF0A:  // fullwidth asterisk
    case 0xFF65:  // halfwidth katakana middle dot
      return true;
    default: return false;
  }
}

// The length of the mark at the start of `s` that a module leaves where it cut a
// passphrase short ("…", "‥", "⋯", "...") or masked the rest of it (`is_mask`), or 0.
// In a plain form "&hellip;", "%E2%80%A6", ". . ." and "&#x25CF;" are marks too.
std::size_t cut_mark_at(std::string_view s) {
  if (s.starts_with("...")) return 3;
  char32_t cp = 0;
  const std::size_t len = s.empty() ? 0 : decode_utf8(s, 0, cp);
  if (len == 0) return 0;
  return cp == 0x2026 || cp == 0x2025 || cp == 0x22EF || is_mask(cp) ? len : 0;
}

// The length of the run of marks and dots at the start of `s`: all of it stands for
// what was cut off.
std::size_t cut_marks_length(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    if (s[at] == '.') ++at;
    else if (auto n = cut_mark_at(s.substr(at))) at += n;
    else break;
  }
  return at;
}

// The beginnings of `p` that `text` holds cut short: each kShortestForm bytes or more,
// of whole characters and the longest that ends there, just before a cut mark (the span
// runs to the end of the marks) or, with `at_end`, at the end of the text, as a module
// that cut its own line leaves it.
std::vector<Span> cut_beginnings(std::string_view text, std::string_view p, bool at_end) {
  const std::size_t n = p.size();
  // border[k]: the longest beginning of `p` shorter than k that its first k bytes end with.
  std::vector<std::size_t> border(n + 1, 0);
  for (std::size_t k = 2; k <= n; ++k) {
    auto b = border[k - 1];
    while (b > 0 && p[k - 1] != p[b]) b = border[b];
    border[k] = p[k - 1] == p[b] ? b + 1 : 0;
  }
  // usable[k]: the longest of those ending with the first k bytes that may be shown as cut.
  std::vector<std::size_t> usable(n + 1, 0);
  for (std::size_t k = 1; k <= n; ++k)
    usable[k] = k >= kShortestForm && (k == n || !continuation(p[k])) ? k : usable[border[k]];
  std::vector<Span> spans;
  std::size_t k = 0;          // the longest beginning of `p` that the text so far ends with
  std::size_t marks_end = 0;  // the end of the run of marks last measured
  for (std::size_t i = 0;; ++i) {
    const bool end = i == text.size();
    if (usable[k] > 0 && (end ? at_end : cut_mark_at(text.substr(i)) > 0)) {
      if (!end && marks_end <= i) marks_end = i + cut_marks_length(text.substr(i));
      spans.push_back({i - usable[k], end ? i : marks_end});
    }
    if (end) break;
    if (k == n) k = border[k];
    while (k > 0 && text[i] != p[k]) k = border[k];
    if (text[i] == p[k]) ++k;
  }
  return spans;
}

// Quotes a module puts around a text, straight, typographic, angled or CJK, either way
// round ("»…«" opens in some languages).
bool is_quote(char32_t cp) {
  return cp == '"' || cp == '\'' || cp == '`' || cp == 0x00AB || cp == 0x00BB || (cp >= 0x2018 && cp <= 0x201F) ||
         cp == 0x2039 || cp == 0x203A || (cp >= 0x300C && cp <= 0x300F) || (cp >= 0x301D && cp <= 0x301F) ||
         cp == 0xFF02 || cp == 0xFF07 || cp == 0xFF62 || cp == 0xFF63;
}

// How many bytes of `text` from each of the places `at` (ascending) on equal the start
// of `p`. The Z-algorithm, asked at those places only: linear in both lengths whatever
// the two repeat, and no table the size of the text.
std::vector<std::size_t> common_starts(std::string_view text, std::string_view p, const std::vector<std::size_t>& at) {
  const std::size_t n = p.size();
  std::vector<std::size_t> z(n, 0);  // z[i]: how far p from i equals p's start
  if (n > 0) z[0] = n;
  for (std::size_t i = 1, l = 0, r = 0; i < n; ++i) {
    if (i < r) z[i] = std::min(r - i, z[i - l]);
    while (i + z[i] < n && p[z[i]] == p[i + z[i]]) ++z[i];
    if (i + z[i] > r) l = i, r = i + z[i];
  }
  // [l, r): the match of p's start that reaches furthest so far; every byte compared
  // past r moves r on.
  std::vector<std::size_t> out;
  out.reserve(at.size());
  std::size_t l = 0, r = 0;
  for (std::size_t i : at) {
    std::size_t len = i < r ? std::min(r - i, z[i - l]) : 0;
    while (len < n && i + len < text.size() && p[len] == text[i + len]) ++len;
    if (i + len > r) l = i, r = i + len;
    out.push_back(len);
  }
  return out;
}

// The beginnings of `p` that `text` holds between quotes, each kShortestForm bytes or
// more of whole characters: a quote, the beginning, a quote, as a module leaves a
// passphrase it cut to the length of its own field ("'S3cretPassPhr' is longer than 13
// characters"). A quoted word that is only the start of the passphrase counts too: it
// cannot be told apart. The span is the beginning alone; its quotes are the module's.
std::vector<Span> quoted_beginnings(std::string_view text, std::string_view p) {
  std::vector<Span> quotes;  // each quote character's bytes
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t len = decode_utf8(text, i, cp, bad);
    if (len > 0 && is_quote(cp)) quotes.push_back({i, i + len});
    i += len > 0 ? len : bad;
  }
  std::vector<Span> spans;
  if (quotes.size() < 2) return spans;
  std::vector<std::size_t> after;  // where each quote's text would begin
  for (const auto& q : quotes) after.push_back(q.to);
  const auto common = common_starts(text, p, after);
  for (std::size_t k = 0; k + 1 < quotes.size(); ++k) {
    const std::size_t from = after[k];
    // The last quote that starts within what follows as the start of `p`, or just past
    // it: the span up to it is the longest beginning between two quotes.
    auto it = std::ranges::upper_bound(quotes, from + common[k], {}, &Span::from);
    for (; it != quotes.begin() && std::prev(it)->from >= from + kShortestForm; --it) {
      const std::size_t length = std::prev(it)->from - from;
      if (length == p.size() || !continuation(p[length])) {
        spans.push_back({from, from + length});
        break;
      }
    }
  }
  return spans;
}

// The beginnings of `p` of its first `beginning` bytes or more (its first kLongBeginning
// characters) that `text` holds, the longest at each place. So long a beginning is the
// passphrase's, wherever it stands and whatever follows it: a module that cut it short
// writes anything after it ("S3cretPassPhr (13 of 17 characters)", "S3cretPass####",
// "[S3cretPassPhr]"), and no list of marks keeps up with them.
std::vector<Span> long_beginnings(std::string_view text, std::string_view p, std::size_t beginning) {
  std::vector<Span> spans;
  if (beginning == 0) return spans;
  const auto start = p.substr(0, beginning);
  std::vector<std::size_t> at;
  for (auto i = text.find(start); i != std::string_view::npos; i = text.find(start, i + 1)) at.push_back(i);
  if (at.empty()) return spans;
  const auto common = common_starts(text, p, at);
  for (std::size_t k = 0; k < at.size(); ++k) {
    std::size_t length = common[k];
    while (length < p.size() && length > start.size() && continuation(p[length])) --length;
    spans.push_back({at[k], at[k] + length});
  }
  return spans;
}

// Where the first kLongBeginning characters of `p` end, counting what shows as
// nothing in it not at all; nothing when it has fewer.
std::optional<std::size_t> long_beginning_end(std::string_view p) {
  std::size_t counted = 0;
  for (std::size_t i = 0; i < p.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t len = decode_utf8(p, i, cp, bad);
    if (len == 0 || !(is_control(cp) || is_default_ignorable(cp))) ++counted;
    i += len > 0 ? len : bad;
    if (counted == kLongBeginning) return i;
  }
  return std::nullopt;
}

}  // namespace

SecretFilter::SecretFilter(std::vector<std::string> passphrases) : passphrases_(std::move(passphrases)) {
  std::erase(passphrases_, std::string());
  for (const auto& p : passphrases_) {
    // A passphrase that holds a "<" is read by the module's own pages as a tag, which
    // may swallow any part of it and of the words around it.
    if (p.find('<') != std::string::npos) module_text_shown_ = false;
    const auto long_end = long_beginning_end(p);
    for (auto& form : forms_of(p, true)) {
      // A form this short ("pa" of "Pa<ss12345", all a page's reader leaves of it) is not
      // looked for: it would be found in ordinary words, our own included ("passphrase").
      // The module's words go whole instead.
      if (char_count(form.text) < kShortestForm) {
        module_text_shown_ = false;
        continue;
      }
      // The bytes of this form that spell the passphrase's long beginning; no fewer
      // than kShortestForm characters of it, for a beginning mostly of blanks.
      std::size_t beginning = 0;
      if (long_end) {
        while (beginning < form.text.size() && form.from[beginning] < *long_end) ++beginning;
        if (char_count(std::string_view(form.text).substr(0, beginning)) < kShortestForm)
          beginning = std::min(form.text.size(), std::string(first_chars(form.text, kShortestForm)).size());
      }
      auto known = std::ranges::find(plain_, form.text, &Form::text);
      if (known == plain_.end()) plain_.push_back({std::move(form.text), beginning});
      else if (beginning > 0 && (known->beginning == 0 || beginning < known->beginning)) known->beginning = beginning;
    }
  }
  std::ranges::stable_sort(plain_, std::ranges::greater{}, [](const Form& f) { return f.text.size(); });
}

bool SecretFilter::holds_secret(std::string_view words) const {
  if (plain_.empty() || words.empty()) return false;
  for (const auto& view : forms_of(words, false)) {
    for (const auto& [p, beginning] : plain_) {
      if (view.text.find(p) != std::string::npos || !long_beginnings(view.text, p, beginning).empty() ||
          !cut_beginnings(view.text, p, true).empty() || !quoted_beginnings(view.text, p).empty())
        return true;
    }
  }
  return false;
}

std::string SecretFilter::hide(std::string_view text) const {
  if (plain_.empty() || text.empty()) return std::string(text);
  std::vector<Span> spans;
  for (const auto& view : forms_of(text, true)) {
    for (const auto& [p, beginning] : plain_) {
      for (auto at = view.text.find(p); at != std::string::npos; at = view.text.find(p, at + 1))
        spans.push_back({view.begin(at), view.end(at + p.size())});
      for (const auto& cut : cut_beginnings(view.text, p, false))
        spans.push_back({view.begin(cut.from), view.end(cut.to)});
      for (const auto& cut : quoted_beginnings(view.text, p)) spans.push_back({view.begin(cut.from), view.end(cut.to)});
      for (const auto& cut : long_beginnings(view.text, p, beginning))
        spans.push_back({view.begin(cut.from), view.end(cut.to)});
    }
  }
  if (spans.empty()) return std::string(text);
  std::ranges::sort(spans, {}, &Span::from);
  std::string out;
  std::size_t at = 0;
  for (std::size_t k = 0; k < spans.size();) {
    auto [from, to] = spans[k];
    for (++k; k < spans.size() && spans[k].from < to; ++k) to = std::max(to, spans[k].to);
    out.append(text.substr(at, from - at));
    out += kHidden;
    at = to;
  }
  out.append(text.substr(at));
  return out;
}

Error SecretFilter::hide(const Error& error) const {
  switch (error.kind()) {
    case Error::Kind::Timeout: return Error::timeout(hide(error.detail()));
    case Error::Kind::Disconnected: return Error::disconnected(hide(error.detail()));
    case Error::Kind::Http: return Error::http(hide(error.detail()));
    case Error::Kind::Other: return Error::other(hide(error.detail()));
    default: return error;
  }
}

std::string shown_text(const SecretFilter* secrets, std::string_view words, std::string shown) {
  if (!secrets || secrets->empty() || shown.empty()) return shown;
  if (!secrets->module_text_shown() || secrets->holds_secret(words) || secrets->holds_secret(shown))
    return std::string(kLeftOut);
  return shown;
}

}  // namespace omvela::xpico
