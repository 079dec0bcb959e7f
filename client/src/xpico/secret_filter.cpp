#include "client/src/xpico/secret_filter.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/xml.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace omvela::xpico {
namespace {

using Fold = SecretFilter::Fold;

// A form shorter than this would match ordinary words of a message.
constexpr std::size_t kShortestForm = 4;
constexpr std::string_view kEllipsis = "\u2026";

// A text as compared, each byte with the source range of the character or
// reference it came from, so a match maps back onto the source.
struct View {
  std::string text;
  std::vector<std::size_t> from;
  std::vector<std::size_t> to;

  void push(std::string_view bytes, std::size_t begin, std::size_t end) {
    for (char c : bytes) {
      text += c;
      from.push_back(begin);
      to.push_back(end);
    }
  }
};

int digit(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reference at the start of `s` ("&amp;", "&#39;", "&#x27;"): what it stands for
// and its length.
std::optional<std::pair<char32_t, std::size_t>> reference_at(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 5> kNamed{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  for (auto [name, cp] : kNamed)
    if (s.starts_with(name)) return std::pair{cp, name.size()};
  if (!s.starts_with("&#")) return std::nullopt;
  std::size_t at = 2;
  unsigned base = 10;
  if (at < s.size() && (s[at] == 'x' || s[at] == 'X')) {
    base = 16;
    ++at;
  }
  std::uint32_t cp = 0;
  std::size_t digits = 0;
  for (int d = 0; at < s.size() && (d = digit(s[at], base)) >= 0; ++at, ++digits) {
    // Leading zeros are allowed; anything past the last code point is not a character.
    cp = std::min<std::uint32_t>(cp * base + static_cast<std::uint32_t>(d), 0x110000);
  }
  if (digits == 0 || at >= s.size() || s[at] != ';') return std::nullopt;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{static_cast<char32_t>(cp), at + 1};
}

View fold_text(std::string_view s, Fold fold) {
  View v;
  v.text.reserve(s.size());
  bool blank = false;  // the last byte pushed stands for a run of white space
  for (std::size_t i = 0; i < s.size();) {
    if (fold == Fold::None) {
      v.push(s.substr(i, 1), i, i + 1);
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = 0;
    std::string bytes;
    if (auto ref = s[i] == '&' ? reference_at(s.substr(i)) : std::nullopt) {
      cp = ref->first;
      len = ref->second;
      append_utf8(bytes, cp);
    } else {
      std::size_t bad = 0;
      len = decode_utf8(s, i, cp, bad);
      if (len == 0) {
        len = bad;
        cp = 0xFFFD;
      }
      bytes = s.substr(i, len);
    }
    if (fold == Fold::Blanks && is_space(cp)) {
      if (blank) {
        v.to.back() = i + len;
      } else {
        v.push(" ", i, i + len);
        blank = true;
      }
    } else {
      v.push(bytes, i, i + len);
      blank = false;
    }
    i += len;
  }
  return v;
}

std::string pattern_text(std::string_view form, Fold fold) {
  auto text = fold_text(form, fold).text;
  if (fold != Fold::Blanks) return text;
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Where a reference that `end` cut short begins ("&#x7", "&am"); `end` itself when
// the text before it ends otherwise.
std::size_t unfinished_reference(std::string_view text, std::size_t end) {
  constexpr std::size_t kLongestReference = 12;  // "&#x0010FFFF;"
  for (std::size_t at = end; at > 0 && end - at < kLongestReference;) {
    char c = text[--at];
    if (c == '&') return at;
    bool in_reference = c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!in_reference) break;
  }
  return end;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct Span {
  std::size_t from;
  std::size_t to;
  bool marked;  // replaced by "(password)"; else only dropped
};

}  // namespace

SecretFilter::SecretFilter(std::vector<std::string> passphrases) : passphrases_(std::move(passphrases)) {
  std::erase(passphrases_, std::string());
  for (const auto& p : passphrases_) {
    auto escaped = xml_escape(p);
    std::vector<Pattern> mine{{Fold::None, p},
                              {Fold::None, escaped},
                              {Fold::Entities, pattern_text(p, Fold::Entities)},
                              {Fold::Entities, p}};
    // The lines a page holding the passphrase reduces to; a line the module sends as
    // its page is reduced once more.
    std::vector<std::string> lines{p, escaped};
    for (const auto& sent : {p, escaped}) {
      std::string before = sent;
      for (int again = 0; again < 4; ++again) {
        auto line = answer_line(before);
        if (line == before) break;
        if (line.empty()) module_text_shown_ = false;
        lines.push_back(line);
        before = std::move(line);
      }
    }
    // A tag the page left open before the passphrase swallows it up to its first ">".
    // What follows is hidden too; a few characters of it are not worth the module's
    // whole line.
    if (auto gt = p.find('>'); gt != std::string::npos) {
      if (auto rest = pattern_text(answer_line(p.substr(gt + 1)), Fold::Blanks); char_count(rest) >= kShortestForm)
        patterns_.push_back({Fold::Blanks, std::move(rest)});
    }
    for (const auto& l : lines) mine.push_back({Fold::Blanks, pattern_text(l, Fold::Blanks)});
    for (auto& m : mine) {
      if (char_count(m.text) < kShortestForm) {
        module_text_shown_ = false;
        continue;
      }
      auto same = [&](const Pattern& q) { return q.fold == m.fold && q.text == m.text; };
      if (std::ranges::none_of(patterns_, same)) patterns_.push_back(std::move(m));
    }
  }
}

std::string SecretFilter::hide(std::string_view text, bool cut_at_end) const {
  return hide_text(text, cut_at_end ? End::Cut : End::Open);
}

std::optional<std::string> SecretFilter::module_text(std::string_view text, bool cut) const {
  if (text.empty() || empty()) return std::string(text);
  if (!module_text_shown_) return std::nullopt;
  return hide_text(text, cut ? End::Cut : End::Soft);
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

std::string SecretFilter::hide_text(std::string_view text, End end) const {
  if (patterns_.empty() || text.empty()) return std::string(text);
  std::vector<std::size_t> cuts;  // source offsets the text was cut at
  for (auto at = text.find(kEllipsis); at != std::string_view::npos; at = text.find(kEllipsis, at + 1))
    cuts.push_back(at);
  if (end != End::Open) cuts.push_back(text.size());

  std::vector<Span> spans;
  for (Fold fold : {Fold::None, Fold::Entities, Fold::Blanks}) {
    auto view = fold_text(text, fold);
    for (const auto& p : patterns_) {
      if (p.fold != fold) continue;
      for (auto at = view.text.find(p.text); at != std::string::npos; at = view.text.find(p.text, at + 1))
        spans.push_back({view.from[at], view.to[at + p.text.size() - 1], true});
    }
    // The longest beginning of a passphrase that ends right at a cut, or at a
    // reference the cut left unfinished.
    for (auto cut : cuts) {
      auto stop = fold == Fold::None ? cut : unfinished_reference(text, cut);
      auto k = static_cast<std::size_t>(std::ranges::lower_bound(view.from, stop) - view.from.begin());
      std::optional<Span> best;
      for (const auto& p : patterns_) {
        if (p.fold != fold) continue;
        for (std::size_t len = std::min(k, p.text.size() - 1); len > 0; --len) {
          if (continuation(p.text[len]) || view.text.compare(k - len, len, p.text, 0, len) != 0) continue;
          bool long_enough = char_count(std::string_view(p.text).substr(0, len)) >= kShortestForm;
          // At the end of the module's own words a short piece is most likely a word.
          if (!long_enough && end == End::Soft && cut == text.size()) break;
          if (!best || view.from[k - len] < best->from) best = Span{view.from[k - len], cut, long_enough};
          break;
        }
      }
      if (best) spans.push_back(*best);
    }
  }
  if (spans.empty()) return std::string(text);

  std::ranges::sort(spans, [](const Span& a, const Span& b) { return a.from < b.from; });
  std::vector<Span> merged{spans.front()};
  for (const auto& s : spans) {
    auto& last = merged.back();
    if (s.from < last.to) {
      last.to = std::max(last.to, s.to);
      last.marked = last.marked || s.marked;
    } else {
      merged.push_back(s);
    }
  }
  std::string out;
  std::size_t at = 0;
  for (const auto& s : merged) {
    out.append(text.substr(at, s.from - at));
    if (s.marked) out += kHidden;
    at = s.to;
  }
  out.append(text.substr(at));
  return out;
}

std::string shown_text(const SecretFilter* secrets, std::string_view text, bool cut) {
  if (!secrets) return std::string(text);
  return secrets->module_text(text, cut).value_or(std::string(kLeftOut));
}

}  // namespace omvela::xpico
