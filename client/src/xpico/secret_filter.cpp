#include "client/src/xpico/secret_filter.hpp"

#include "client/src/lib/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace omvela::xpico {
namespace {

// A form shorter than this would match ordinary words of a message.
constexpr std::size_t kShortestForm = 4;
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

// The reference at the start of `s` ("&amp;", "&nbsp;", "&#39;", "&#x27;"): what it
// stands for and its length. Names in any letter case: a module that writes its page in
// capitals writes "&AMP;". "&hellip;" and "&bull;" are the marks a page leaves where it
// cut a text short or masked it.
std::optional<std::pair<char32_t, std::size_t>> reference_at(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 8> kNamed{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&nbsp;", 0xA0},
       {"&hellip;", 0x2026}, {"&bull;", 0x2022}}};
  for (auto [name, cp] : kNamed)
    if (equals_ascii_nocase(s.substr(0, name.size()), name)) return std::pair{cp, name.size()};
  if (!s.starts_with("&#")) return std::nullopt;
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
  if (digits == 0 || at >= s.size() || s[at] != ';' || !is_character(cp)) return std::nullopt;
  return std::pair{static_cast<char32_t>(cp), at + 1};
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
    std::optional<std::pair<char32_t, std::size_t>> code;
    if (s[i] == '&') code = reference_at(s.substr(i));
    else if (s[i] == '\\') code = json_escape_at(s.substr(i));
    if (code) {
      std::string bytes;
      append_utf8(bytes, code->first);
      out.push(bytes, in.begin(i), in.end(i + code->second));
      i += code->second;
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

// Characters that take no room where a text is shown.
bool invisible(char32_t cp) {
  return is_space(cp) || is_control(cp) || is_zero_width(cp) || is_direction_control(cp) || cp == 0x00AD ||
         (cp >= 0x2061 && cp <= 0x2064);
}

// White space, controls and invisible characters dropped; ASCII letters lower case.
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
      if (cp >= 'A' && cp <= 'Z') out.push(std::string(1, static_cast<char>(cp - 'A' + 'a')), in.begin(i), in.end(i + 1));
      else out.copy(in, i, i + len);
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
std::vector<View> forms_of(std::string_view text, bool mapped) {
  std::vector<View> forms;
  forms.push_back(View::of(text, mapped));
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

// The length of the mark at the start of `s` that a module leaves where it cut a
// passphrase short ("…", "...") or masked the rest of it ("*", "•"), or 0. In a plain
// form "&hellip;", "%E2%80%A6" and ". . ." are marks too.
std::size_t cut_mark_at(std::string_view s) {
  for (std::string_view mark : {std::string_view("\u2026"), std::string_view("..."), std::string_view("*"),
                                std::string_view("\u2022")})
    if (s.starts_with(mark)) return mark.size();
  return 0;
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

}  // namespace

SecretFilter::SecretFilter(std::vector<std::string> passphrases) : passphrases_(std::move(passphrases)) {
  std::erase(passphrases_, std::string());
  for (const auto& p : passphrases_) {
    // A passphrase that holds a "<" is read by the module's own pages as a tag, which
    // may swallow any part of it and of the words around it.
    if (p.find('<') != std::string::npos) module_text_shown_ = false;
    for (auto& form : forms_of(p, false)) {
      if (char_count(form.text) < kShortestForm) module_text_shown_ = false;
      if (!form.text.empty() && std::ranges::find(plain_, form.text) == plain_.end()) plain_.push_back(std::move(form.text));
    }
  }
  std::ranges::stable_sort(plain_, std::ranges::greater{}, &std::string::size);
}

bool SecretFilter::holds_secret(std::string_view words) const {
  if (plain_.empty() || words.empty()) return false;
  for (const auto& view : forms_of(words, false)) {
    for (const auto& p : plain_) {
      if (view.text.find(p) != std::string::npos || !cut_beginnings(view.text, p, true).empty()) return true;
    }
  }
  return false;
}

std::string SecretFilter::hide(std::string_view text) const {
  if (plain_.empty() || text.empty()) return std::string(text);
  std::vector<Span> spans;
  for (const auto& view : forms_of(text, true)) {
    for (const auto& p : plain_) {
      for (auto at = view.text.find(p); at != std::string::npos; at = view.text.find(p, at + 1))
        spans.push_back({view.begin(at), view.end(at + p.size())});
      for (const auto& cut : cut_beginnings(view.text, p, false))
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
