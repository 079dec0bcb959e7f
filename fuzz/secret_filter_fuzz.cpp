// Feeds arbitrary module answers, and arbitrary passphrases, to the filter that keeps
// the passphrases a module was sent out of what is shown of its answers, and to the
// reader that undoes their escapes. The input's first line is the passphrase; the rest
// is the module's answer.
#include "client/src/lib/text.hpp"
#include "client/src/xpico/escapes.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/src/xpico/xml.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace omvela;
using namespace omvela::xpico;

void check(bool ok) {
  if (!ok) std::abort();
}

// The passphrase as a link's address writes it: every byte but letters and digits as %XX.
std::string percent_encoded(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) out += c;
    else out += {'%', kDigits[u >> 4], kDigits[u & 0x0F]};
  }
  return out;
}

// The passphrase as a JSON string or a script's literal writes it: a quote and a
// backslash each after a backslash (the passphrase is printable ASCII here).
std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// What a module leaves where it cut a passphrase short or masked the rest of it: the
// marks of a cut, and the stars and dots a password field masks with.
constexpr std::string_view kCutMarks[] = {"...",    "\u2026", "*",      "\u2022", "\u25CF", "\u2219",
                                          "\u00B7", "\uFF0A", "\u2217", "\u30FB", "\u25CB"};
// Quotes a module puts around a passphrase it cut to its field's length.
constexpr std::string_view kQuotes[] = {"'", "\"", "`", "\u2018", "\u2019", "\u201C", "\u201D", "\u00AB", "\u00BB", "\u300C"};

// The lengths of the beginnings of `passphrase` a cut may leave: whole characters, and
// four bytes or more besides what shows as nothing (blanks, controls, U+200B, U+034F ...).
std::vector<std::size_t> cut_lengths(std::string_view passphrase) {
  std::vector<std::size_t> out;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < passphrase.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(passphrase, i, cp);
    if (len == 0) {
      len = 1;
      ++seen;
    } else if (!is_space(cp) && !is_control(cp) && !is_default_ignorable(cp)) {
      seen += len;
    }
    i += len;
    if (seen >= 4 && i < passphrase.size() && (static_cast<unsigned char>(passphrase[i]) & 0xC0) != 0x80)
      out.push_back(i);
  }
  return out;
}

// How many characters of a beginning are never taken for ordinary words: eight, or half
// the passphrase (rounded up, at least four) when that is fewer; what shows as nothing
// in it is not counted.
std::size_t long_beginning(std::string_view passphrase) {
  std::size_t counted = 0;
  for (std::size_t i = 0; i < passphrase.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(passphrase, i, cp);
    if (len == 0 || !(is_control(cp) || is_default_ignorable(cp))) ++counted;
    i += len > 0 ? len : 1;
  }
  return std::min<std::size_t>(8, std::max<std::size_t>(4, (counted + 1) / 2));
}

// Whether a character of `text` starts at byte `at` (or the text ends there): not
// inside a character that starts before it. A reader sees characters: the tail bytes of
// one ("Ⓟ" ends 93 85) show nothing of a passphrase whose bytes they happen to be.
// Bytes that are no UTF-8 stand each for itself.
bool starts_character(std::string_view text, std::size_t at) {
  for (std::size_t back = 1; back <= 3 && back <= at && at < text.size(); ++back) {
    char32_t cp = 0;
    if (decode_utf8(text, at - back, cp) > back) return false;
  }
  return true;
}

// Whether an escape (as the filter's reader reads escapes) that starts before byte `at`
// runs past it: "a%20" after "\\xB" reads "\\xBa" and then a blank, so a reader who
// undoes the escapes never sees that spelling of "a ".
bool inside_escape(std::string_view text, std::size_t at) {
  for (std::size_t back = 1; back <= 64 && back <= at; ++back) {
    if (!starts_escape(text[at - back])) continue;
    if (auto e = escape_at(text.substr(at - back)); e && e->length > back) return true;
  }
  return false;
}

// Where a spelling may start: at a character, and, for an escaped spelling, not inside
// an escape that a reader undoes (the one as it stands is read as it stands).
bool spelling_starts(std::string_view text, std::size_t at, bool escaped) {
  return starts_character(text, at) && !(escaped && inside_escape(text, at));
}

// Whether `text` holds `what` from where a spelling may start to the end of a character.
bool holds(std::string_view text, std::string_view what, bool escaped) {
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    if (spelling_starts(text, at, escaped) && starts_character(text, at + what.size())) return true;
  return false;
}

// Whether `text` holds `what` ending at byte `end` (where a character starts), from
// where a spelling may start.
bool holds_before(std::string_view text, std::size_t end, std::string_view what, bool escaped) {
  return starts_character(text, end) && text.substr(0, end).ends_with(what) &&
         spelling_starts(text, end - what.size(), escaped);
}

// Whether `shown` holds the passphrase spelt by `spell` (which spells byte by byte), or
// a beginning of it cut short (`cut_lengths`), spelt the same: just before a cut mark,
// or between two quotes, the marks and quotes as they stand or spelt the same too.
// `escaped`: `spell` writes escapes.
template <class Spell>
bool shows_spelt(std::string_view shown, std::string_view passphrase, Spell spell, bool escaped) {
  const std::string spelt = spell(passphrase);
  if (holds(shown, spelt, escaped)) return true;
  // Its first eight characters, or half of it when that is fewer (rounded up, never
  // fewer than four), whatever follows them, when they are all ASCII characters that
  // print (as a passphrase's are: a blank or a mark over a letter may fold away).
  if (const auto start = first_chars(passphrase, long_beginning(passphrase));
      char_count(passphrase) >= 4 && std::ranges::all_of(start, [](char c) { return c > 0x20 && c < 0x7F; }) &&
      holds(shown, spell(start), escaped))
    return true;
  // Where each beginning of the passphrase ends in its spelling.
  std::vector<std::size_t> ends{0};
  for (char c : passphrase) ends.push_back(ends.back() + spell(std::string_view(&c, 1)).size());
  const auto lengths = cut_lengths(passphrase);
  auto spellings = [&](const auto& texts) {
    std::vector<std::string> out;
    for (std::string_view t : texts) out.insert(out.end(), {std::string(t), spell(t)});
    return out;
  };
  const auto marks = spellings(kCutMarks);
  const auto quotes = spellings(kQuotes);
  for (const auto& mark : marks) {
    for (auto at = shown.find(mark); at != std::string_view::npos; at = shown.find(mark, at + 1)) {
      for (auto len : lengths)
        if (holds_before(shown, at, std::string_view(spelt).substr(0, ends[len]), escaped)) return true;
    }
  }
  for (const auto& quote : quotes) {
    for (auto at = shown.find(quote); at != std::string_view::npos; at = shown.find(quote, at + 1)) {
      for (auto len : lengths) {
        const auto beginning = std::string_view(spelt).substr(0, ends[len]);
        if (at < beginning.size() || !holds_before(shown, at, beginning, escaped)) continue;
        const auto before = shown.substr(0, at - beginning.size());
        if (std::ranges::any_of(quotes, [&](const std::string& q) { return before.ends_with(q); })) return true;
      }
    }
  }
  return false;
}

// Whether `shown` holds the passphrase as it is or as a page writes it inside a tag
// (XML-escaped in a form field's value, percent-encoded in a link), or as a script or a
// JSON answer quotes it.
bool shows_any_spelling(std::string_view shown, std::string_view passphrase) {
  if (shows_spelt(shown, passphrase, [](std::string_view p) { return std::string(p); }, false)) return true;
  // A page writes a network's passphrase, printable characters as a plan holds them, in
  // a tag's escaped spellings; one with control bytes or no text is only checked as it stands.
  if (!std::ranges::all_of(passphrase, [](char c) { return c >= 0x20 && c <= 0x7E; })) return false;
  return shows_spelt(shown, passphrase, xml_escape, true) || shows_spelt(shown, passphrase, percent_encoded, true) ||
         shows_spelt(shown, passphrase, json_escaped, true);
}

// The text without the characters that show as nothing (U+034F, U+200B, U+00AD ...):
// what a reader sees of it. Invalid bytes stay.
std::string visible(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) out += text[i++];
    else {
      if (!is_default_ignorable(cp)) out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Whether `shown` holds the passphrase, whole, cut short or masked, in any spelling of
// `shows_any_spelling`, also once what shows as nothing is taken out of it; with each
// "(password)" and left-out note put in, and the size said of a body that is no text,
// taken as one mark the passphrase cannot hold.
bool shows(std::string shown, std::string_view answer, std::string_view passphrase) {
  replace_all(shown, kHidden, "\x01");
  replace_all(shown, kLeftOut, "\x01");
  if (auto note = not_text(answer)) replace_all(shown, *note, "\x01");
  if (shows_any_spelling(shown, passphrase)) return true;
  const auto seen = visible(shown);
  return seen != shown && shows_any_spelling(seen, passphrase);
}

// The answer undone with the reader's shortcuts, and the long way, every character
// through every round in turn: the two read alike.
void check_shortcuts(std::string_view answer) {
  for (const std::size_t rounds : {kUnescapeRounds, std::size_t{1}}) {
    Unescaper quick(answer, static_cast<std::uint8_t>(rounds));
    Unescaper long_way(answer, static_cast<std::uint8_t>(rounds), kEveryEscape, false);
    for (Unescaper::Char a{}, b{};;) {
      const bool more = quick.next(a);
      check(more == long_way.next(b));
      if (!more) break;
      check(a.cp == b.cp && a.from == b.from && a.to == b.to);
      check(quick.undid_deeper_before(a.to) == long_way.undid_deeper_before(b.to));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string passphrase(input.substr(0, newline));
  const auto answer = input.substr(newline + 1);
  check_shortcuts(answer);
  const SecretFilter filter({passphrase});
  // A passphrase of four characters or more never shows as it stands. (One holding
  // the mark could be spelt out by the text around what was taken.)
  const bool checkable = char_count(passphrase) >= 4 && passphrase.find_first_of("(\x01") == std::string::npos;

  // The look's shortcuts find what every way of reading the answer finds through every
  // character.
  check(filter.hide(answer) == filter.hide(answer, false));
  check(filter.holds_secret(answer) == filter.holds_secret(answer, false));
  if (checkable) {
    check(!shows(shown_text(&filter, answer, answer_text(answer)), answer, passphrase));
    check(!shows(filter.hide(answer), answer, passphrase));
  }
  if (auto doc = parse_module_xml(answer, &filter); !doc && checkable) {
    // The answer's opening, after the reader's own words.
    const auto& detail = doc.error().detail();
    check(!shows(detail.substr(detail.find("): ") + 3), answer, passphrase));
  }
  return 0;
}
