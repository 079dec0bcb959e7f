#pragma once
// Passphrases that a module page's reduction or escaping changes, and a scripted
// module that quotes the passphrases it was sent back in one chosen form. The
// library, the page command and the console are all held to this one table.
#include "client/src/lib/text.hpp"
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/xml.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::testing {

struct SecretCase {
  const char* name;
  std::vector<std::string> passphrases;
  bool shown = true;  // the module's own words can be shown with them hidden
  bool sent = true;         // the plan's checks let them through to the module
};

inline const std::vector<SecretCase>& secret_cases() {
  static const std::vector<SecretCase> cases{
      {"two blanks", {"two  spaces-1"}},
      {"a tag inside", {"pass<word>123"}, false},
      {"nothing but a tag", {"<secret-tag>"}, false},
      {"an ampersand", {"fish&chips-1"}},
      {"an apostrophe", {"it's-secret-1"}},
      {"double quotes", {"say \"cheese\" 1"}},
      {"entity text", {"use &lt;b&gt; &apos;1"}},
      {"a prefix of another", {"secret-pass-longer", "secret-pass"}},
      {"blanks and an ampersand", {"hall key&phrase 42"}},
      {"non-ASCII", {"p\xC3\xA4sswort-1"}, true, false},
  };
  return cases;
}

// A passphrase and the words a module quotes it back in, spelt as a page, a script or
// another script's letters may spell it. `tell` is what of the spelling would show if
// the words were not left out.
struct Spelling {
  const char* name;
  std::string passphrase;
  std::string words;
  std::string tell;
};

inline const std::vector<Spelling>& spellings() {
  static const std::vector<Spelling> rows{
      // HTML's names are written in capitals too, and a name may stand for nothing a
      // reader sees.
      {"&NewLine; inside", "S3cretPassPhrase!", "S3cret&NewLine;PassPhrase!", "S3cret&"},
      {"&Tab; inside", "S3cretPassPhrase!", "S3cret&Tab;PassPhrase!", "S3cret&"},
      {"&NoBreak; inside", "S3cretPassPhrase!", "S3cret&NoBreak;PassPhrase!", "S3cret&"},
      {"&ZeroWidthSpace; inside", "S3cretPassPhrase!", "S3cret&ZeroWidthSpace;PassPhrase!", "S3cret&"},
      {"&ThinSpace; inside", "S3cretPassPhrase!", "S3cret&ThinSpace;PassPhrase!", "S3cret&"},
      // A script literal's escapes.
      {"\\' in a script literal", "Don'tTellAnyone1", "'Don\\'tTellAnyone1'", "Don\\'t"},
      {"\\x50 in a script literal", "S3cretPassPhrase!", "'S3cret\\x50assPhrase!'", "S3cret\\"},
      {"\\u{50} in a script literal", "S3cretPassPhrase!", "'S3cret\\u{50}assPhrase!'", "S3cret\\"},
      // The letters Unicode pairs with ASCII ones.
      {"Turkish dotless i", "Kiosk-Sister-9", "K\u0131osk-S\u0131ster-9", "K\u0131osk"},
      {"Turkish dotted capital I", "Kiosk-Sister-9", "K\u0130OSK-S\u0130STER-9", "K\u0130OSK"},
      {"the Kelvin sign", "Kiosk-Sister-9", "\u212Aiosk-Sister-9", "\u212Aiosk"},
      {"long s", "Kiosk-Sister-9", "Kio\u017Fk-Si\u017Fter-9", "Kio\u017Fk"},
      // Marks over the letters, on each or on one.
      {"a mark over each letter",  "S3cretPassPhrase!",
       "S\u03013\u0301c\u0301r\u0301e\u0301t\u0301P\u0301a\u0301s\u0301s\u0301P\u0301h\u0301r\u0301a\u0301s"
       "\u0301e\u0301!",
       "S\u03013\u0301c"},
      {"a mark over one letter", "S3cretPassPhrase!", "S3cr\u00E9tPassPhrase!", "S3cr\u00E9t"},
      // Another alphabet's letters that read as these.
      {"mathematical letters", "S3cretPassPhrase!",
       "\U0001D412\U0001D7D1\U0001D41C\U0001D42B\U0001D41E\U0001D42D\U0001D40F\U0001D41A\U0001D42C\U0001D42C"
       "\U0001D40F\U0001D421\U0001D42B\U0001D41A\U0001D42C\U0001D41E!",
       "\U0001D412\U0001D7D1\U0001D41C"},
      {"circled letters", "S3cretPassPhrase!",
       "\u24C8\u2462\u24D2\u24E1\u24D4\u24E3\u24C5\u24D0\u24E2\u24E2\u24C5\u24D7\u24E1\u24D0\u24E2\u24D4!",
       "\u24C8\u2462\u24D2"},
      // Where the module broke its line.
      {"a hyphen at a line break", "S3cretPassPhrase!", "S3cret-\nPassPhrase!", "S3cret-"},
      // Cut short, seven of eight.
      {"7 of an 8-character passphrase", "S3cretP!", "stored as S3cretP (7 of 8)", "S3cretP"},
  };
  return rows;
}

// Whether `shown` shows the spelling's tell, as it stands or in the quoted form our
// messages write names in.
inline bool tells(std::string_view shown, const Spelling& row) {
  const auto quoted_tell = omvela::quoted(row.tell);
  return shown.find(row.tell) != std::string_view::npos ||
         shown.find(std::string_view(quoted_tell).substr(1, quoted_tell.size() - 2)) != std::string_view::npos;
}

// A module that writes a spelling's words wherever it writes text of its own: its
// answer to an import, the name of a second saved network, its access point's name, the
// network it is on, its firmware's name, the networks its scan saw and its refusal to
// restart. With no spelling chosen it writes every spelling's: one network each, and
// all of them in one text. With `refuse`, it refuses to list its saved networks with a
// page quoting the words.
using ChosenSpelling = std::shared_ptr<std::atomic<const Spelling*>>;
inline FakeModule::Script quoting_module(ChosenSpelling row, bool refuse) {
  return [row, refuse](const SeenRequest& r) {
    std::vector<std::string> names;
    if (const Spelling* one = row->load()) names.push_back(one->words);
    else for (const auto& s : spellings()) names.push_back(s.words);
    std::string words;
    for (const auto& n : names) words += (words.empty() ? "" : " / ") + n;
    const auto item = [](std::string_view kind, std::string_view name, std::string_view value) {
      return fmt::format("<{0} name=\"{1}\"><value>{2}</value></{0}>", kind, name, xpico::xml_escape(value));
    };
    if (r.target == "/import/config") return ok("<p>Saved " + words + "</p>");
    if (r.target == "/export/config" && r.body.find("WLAN Profile") != std::string::npos) {
      if (refuse) return status(400, "<html><body><p>Bad passphrase: " + words + "</p></body></html>");
      names.insert(names.begin(), "Venue");
      std::string groups;
      for (const auto& name : names)
        groups += fmt::format("<configgroup name=\"WLAN Profile\" instance=\"{}\">{}</configgroup>",
                              xpico::xml_escape(name), item("configitem", "Basic", name));
      return ok("<configrecord>" + groups + "</configrecord>");
    }
    if (r.target == "/export/config") {
      return ok("<configrecord><configgroup name=\"Access Point\" instance=\"ap0\">" + item("configitem", "SSID", words) +
                item("configitem", "Suite", "WPA2") + "</configgroup></configrecord>");
    }
    if (r.target == "/export/status") {
      return ok("<statusrecord><statusgroup name=\"Device\">" + item("statusitem", "Build Date", words) +
                item("statusitem", "Channel", "6") + item("statusitem", "Connection State", "Connected") +
                item("statusitem", "SSID", words) + "</statusgroup></statusrecord>");
    }
    if (r.target == "/ajax/quickconnect/results") {
      std::string networks;
      for (const auto& n : names)
        networks += "<network><ssid>" + xpico::xml_escape(n) +
                    "</ssid><bssid>00:11:22:33:44:55</bssid><channel>6</channel><rssi>-40 dBm</rssi><flags>WPA2</flags>"
                    "</network>";
      return ok("<results>" + networks + "</results>");
    }
    if (r.target == "/") return ok();
    return status(500, "<p>" + words + "</p>");
  };
}

// How the module quotes what it was sent.
enum class Echo {
  Raw, Escaped, Numeric, Reduced, CutShort, CutLong, Xml, XmlCut,
  UrlEncoded, FormEncoded, Json, UpperCase, Nbsp, LineBreak, Br, FormValue, LinkQuery,
  QuotedCutDots, QuotedCutEllipsis, QuotedMasked, QuotedCutEscaped,
  QuotedMaskedCircles, QuotedMaskedReferences, QuotedCutAtQuote,
  LongCutNoted, LongCutHashes, LongCutLetters, LongCutBrackets, LongCutStars, LongCutOtherMasks,
  LongCutNamedReferences, LongCutNumericNoSemicolon, LongCutFullWidth, LongCutCaseAndInvisible,
};

struct EchoForm {
  Echo echo;
  const char* name;
};
inline constexpr EchoForm kEchoForms[] = {
    {Echo::Raw, "raw"},           {Echo::Escaped, "escaped"},          {Echo::Numeric, "numeric references"},
    {Echo::Reduced, "reduced"},   {Echo::CutShort, "cut after 2"},     {Echo::CutLong, "cut after 6"},
    {Echo::Xml, "in broken XML"}, {Echo::XmlCut, "broken XML, cut"},
    {Echo::UrlEncoded, "URL-encoded"}, {Echo::FormEncoded, "form-encoded"}, {Echo::Json, "JSON escapes"},
    {Echo::UpperCase, "upper case"},   {Echo::Nbsp, "&nbsp; for blanks"},  {Echo::LineBreak, "split by a line break"},
    {Echo::Br, "split by <br>"},       {Echo::FormValue, "a form field's value"},
    {Echo::LinkQuery, "a link's query"},
    {Echo::QuotedCutDots, "quoted cut short with \"...\""},
    {Echo::QuotedCutEllipsis, "quoted cut short with \"\u2026\""},
    {Echo::QuotedMasked, "quoted with its end masked"},
    {Echo::QuotedCutEscaped, "quoted cut short, JSON escapes"},
    {Echo::QuotedMaskedCircles, "quoted with its end masked by \"\u25CF\""},
    {Echo::QuotedMaskedReferences, "quoted with its end masked, references"},
    {Echo::QuotedCutAtQuote, "quoted cut short where its quotes close"},
    {Echo::LongCutNoted, "cut long, then how long it was"},
    {Echo::LongCutHashes, "cut long, then \"####\""},
    {Echo::LongCutLetters, "cut long, then \"xxxx\""},
    {Echo::LongCutBrackets, "cut long, in brackets"},
    {Echo::LongCutStars, "cut long, masked by \"\u2605\""},
    {Echo::LongCutOtherMasks, "cut long, masked by other marks"},
    {Echo::LongCutNamedReferences, "cut long, named references"},
    {Echo::LongCutNumericNoSemicolon, "cut long, numeric references without \";\""},
    {Echo::LongCutFullWidth, "cut long, full-width letters"},
    {Echo::LongCutCaseAndInvisible, "cut long, case swapped, zero-width spaces"},
};

// Every byte but letters and digits as %XX; with `plus`, blanks as "+".
inline std::string percent_encoded(std::string_view text, bool plus) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    else if (plus && c == ' ') out += '+';
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

// As a JSON string holds it with the escapes a web page's script writes: "\u0026" for
// the characters HTML gives meaning to.
inline std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += std::string{'\\', c};
    else if (c == '&' || c == '<' || c == '>' || c == '\'' || c == '=') out += fmt::format("\\u{:04x}", static_cast<int>(c));
    else out += c;
  }
  return out;
}

// Each passphrase cut in two by `between`, between two characters near its middle.
inline std::string split_by(const std::vector<std::string>& passphrases, std::string_view between) {
  std::string out;
  for (const auto& p : passphrases) {
    auto half = p.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(p[half]) & 0xC0) == 0x80) --half;
    out += (out.empty() ? "" : " / ") + p.substr(0, half) + std::string(between) + p.substr(half);
  }
  return out;
}

// Every character as a reference, decimal and hexadecimal in turn.
inline std::string numeric_references(std::string_view text) {
  std::string out;
  bool hex = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    auto len = std::max<std::size_t>(decode_utf8(text, i, cp), 1);
    auto code = static_cast<std::uint32_t>(cp);
    out += hex ? fmt::format("&#x{:X};", code) : fmt::format("&#{};", code);
    hex = !hex;
    i += len;
  }
  return out;
}

// Each passphrase's first three quarters (of its characters) spelt by `spell`, after
// `before` and followed by `mark`, as a module that quotes a passphrase cut short or
// masks its end leaves it; joined by " / ".
template <class Spell>
std::string cut_short(const std::vector<std::string>& passphrases, Spell spell, std::string_view mark,
                      std::string_view before = {}) {
  std::string out;
  for (const auto& p : passphrases)
    out += (out.empty() ? "" : " / ") + std::string(before) + spell(first_chars(p, char_count(p) * 3 / 4)) +
           std::string(mark);
  return out;
}

// Each passphrase's first eight characters or three quarters of them, whichever is more
// (never all of it), spelt by `spell`, between `before` and `after`; joined by " / ".
template <class Spell>
std::string cut_long(const std::vector<std::string>& passphrases, Spell spell, std::string_view before,
                     std::string_view after) {
  std::string out;
  for (const auto& p : passphrases) {
    const auto n = char_count(p);
    const auto kept = std::min(n - 1, std::max<std::size_t>(8, n * 3 / 4));
    out += (out.empty() ? "" : " / ") + std::string(before) + spell(first_chars(p, kept)) + std::string(after);
  }
  return out;
}

// Each character by `spell_char`.
template <class SpellChar>
std::string per_char(std::string_view text, SpellChar spell_char) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    auto len = std::max<std::size_t>(decode_utf8(text, i, cp), 1);
    out += spell_char(text.substr(i, len), cp);
    i += len;
  }
  return out;
}

// As a page spells it with HTML's names: the capitals and the legacy forms without ";"
// a firmware's page writer may use, "&excl;" and "&num;" besides the names of XML.
inline std::string named_references(std::string_view text) {
  return per_char(text, [](std::string_view c, char32_t) -> std::string {
    if (c == "&") return "&AMP";
    if (c == "<") return "&LT";
    if (c == ">") return "&GT;";
    if (c == "\"") return "&QUOT;";
    if (c == "'") return "&apos;";
    if (c == "!") return "&excl;";
    if (c == "#") return "&num;";
    if (c == "-") return "&#45";
    if (c == " ") return "&nbsp;";
    return std::string(c);
  });
}

// The full-width forms of the ASCII characters ("\uFF33\uFF13" for "S3").
inline std::string full_width(std::string_view text) {
  return per_char(text, [](std::string_view c, char32_t cp) {
    if (cp < 0x21 || cp > 0x7E) return std::string(c);
    std::string out;
    append_utf8(out, cp + 0xFEE0);
    return out;
  });
}

// The module's answer quoting `passphrases` (joined by " / ") in the form.
inline std::string echo_page(Echo echo, const std::vector<std::string>& passphrases) {
  std::string plain;
  for (const auto& p : passphrases) plain += (plain.empty() ? "" : " / ") + p;
  switch (echo) {
    case Echo::Raw: return "<html><body><h1>Error</h1><p>Bad passphrase: " + plain + "</p></body></html>";
    case Echo::Escaped: return "<p>Bad passphrase: " + xpico::xml_escape(plain) + "</p>";
    case Echo::Numeric: return "<p>Bad passphrase: " + numeric_references(plain) + "</p>";
    case Echo::Reduced: return "Bad passphrase: " + xpico::answer_line(plain);
    // The line is cut at 200 characters: 2 or 6 of the passphrase's are left.
    case Echo::CutShort: return std::string(198, '.') + plain;
    case Echo::CutLong: return std::string(194, '.') + plain;
    case Echo::Xml: return "<configrecord><value>" + plain;
    // The error quotes the first 200 characters: 4 of the passphrase's.
    case Echo::XmlCut: return "<configrecord>" + std::string(182, '.') + plain;
    case Echo::UrlEncoded: return "<p>Bad passphrase: " + percent_encoded(plain, false) + "</p>";
    case Echo::FormEncoded: return "error=bad&passphrase=" + percent_encoded(plain, true);
    case Echo::Json: return R"({"error": "bad passphrase \")" + json_escaped(plain) + R"(\""})";
    case Echo::UpperCase: {
      std::string upper = xpico::xml_escape(plain);
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return "<P>BAD PASSPHRASE: " + upper + "</P>";
    }
    case Echo::Nbsp: {
      std::string spaced = xpico::xml_escape(plain);
      replace_all(spaced, " ", "&nbsp;");
      return "<p>Bad passphrase: " + spaced + "</p>";
    }
    case Echo::LineBreak: return "Bad passphrase:\n" + split_by(passphrases, "\r\n");
    case Echo::Br: return "<p>Bad passphrase: " + split_by(passphrases, "<br>") + "</p>";
    // A page that is no XML (an open "<br>") holding the passphrase in a tag.
    case Echo::FormValue:
      return "<html><body><form><input type=password name=key value=\"" + xpico::xml_escape(plain) +
             "\"><br></form></body></html>";
    case Echo::LinkQuery:
      return "<html><body><p>Saved.<br><a href=\"/wlan?ssid=Venue&key=" + percent_encoded(plain, false) +
             "\">Back</a></p></body></html>";
    // Cut short or masked, with the module's words going on after it.
    case Echo::QuotedCutDots:
      return "<p>Error: key " + cut_short(passphrases, xpico::xml_escape, "...") + " is too weak</p>";
    case Echo::QuotedCutEllipsis:
      return "'" + cut_short(passphrases, [](std::string_view p) { return std::string(p); }, "\u2026") + "' rejected";
    case Echo::QuotedMasked: return "<p>Bad passphrase: " + cut_short(passphrases, xpico::xml_escape, "*****") + "</p>";
    case Echo::QuotedCutEscaped:
      return R"({"error": "key \u0027)" + cut_short(passphrases, json_escaped, "\\u2026") + R"(\u0027 rejected"})";
    case Echo::QuotedMaskedCircles:
      return "<p>Error: key " + cut_short(passphrases, xpico::xml_escape, "\u25CF\u25CF\u25CF\u25CF") + " is too weak</p>";
    case Echo::QuotedMaskedReferences:
      return "<p>Bad passphrase: " + cut_short(passphrases, xpico::xml_escape, "&#x2219;&#xFF0A;&middot;") + "</p>";
    // A module that keeps only as many characters as its field holds.
    case Echo::QuotedCutAtQuote:
      return "<p>Error: key " + cut_short(passphrases, xpico::xml_escape, "'", "'") + " is longer than its field</p>";
    // Cut to eight characters or more, whatever the module writes after it.
    case Echo::LongCutNoted:
      return "<p>Error: Invalid passphrase stored as " + cut_long(passphrases, xpico::xml_escape, "", " (13 of 17 characters)") +
             "</p>";
    case Echo::LongCutHashes: return "<p>Error: key " + cut_long(passphrases, xpico::xml_escape, "", "####") + " rejected</p>";
    case Echo::LongCutLetters: return "<p>Error: key " + cut_long(passphrases, xpico::xml_escape, "", "xxxx") + " rejected</p>";
    case Echo::LongCutBrackets:
      return "<p>Error: keys " + cut_long(passphrases, xpico::xml_escape, "(", ")") + " " +
             cut_long(passphrases, xpico::xml_escape, "[", "]") + " " +
             cut_long(passphrases, xpico::xml_escape, "\u300A", "\u300B") + " rejected</p>";
    case Echo::LongCutStars:
      return "<p>Error: key " + cut_long(passphrases, xpico::xml_escape, "", "\u2605\u2605\u2605\u2605") + " rejected</p>";
    case Echo::LongCutOtherMasks:
      return "<p>Error: keys " + cut_long(passphrases, xpico::xml_escape, "", "\u22C6\uFE61\u2218") + " " +
             cut_long(passphrases, xpico::xml_escape, "", "\u25AA\u22EE") + " " +
             cut_long(passphrases, xpico::xml_escape, "", "\uFF0E\uFF0E\uFF0E") + " rejected</p>";
    case Echo::LongCutNamedReferences:
      return "<p>Error: key " + cut_long(passphrases, named_references, "", "&excl;&excl;&excl;") + " rejected</p>";
    case Echo::LongCutNumericNoSemicolon: {
      auto numeric = [](std::string_view p) {
        return per_char(p, [](std::string_view, char32_t cp) { return fmt::format("&#x{:X}", static_cast<std::uint32_t>(cp)); });
      };
      return "<p>Error: key " + cut_long(passphrases, numeric, "", "") + " rejected</p>";
    }
    case Echo::LongCutFullWidth:
      return "<p>Error: key " + cut_long(passphrases, full_width, "", "") + " rejected</p>";
    case Echo::LongCutCaseAndInvisible: {
      auto spell = [](std::string_view p) {
        return per_char(p, [](std::string_view c, char32_t cp) {
          std::string swapped(c);
          if (cp < 0x80 && std::isalpha(static_cast<int>(cp)))
            swapped[0] = static_cast<char>(std::islower(static_cast<int>(cp)) ? std::toupper(static_cast<int>(cp))
                                                                            : std::tolower(static_cast<int>(cp)));
          return xpico::xml_escape(swapped) + "\u200B";
        });
      };
      return "<p>Error: key " + cut_long(passphrases, spell, "", "") + " rejected</p>";
    }
  }
  return {};
}

inline bool xml_echo(Echo echo) {
  return echo == Echo::Xml || echo == Echo::XmlCut || echo == Echo::FormValue || echo == Echo::LinkQuery;
}

// A module that takes every import and quotes back the passphrases it was sent in
// the import's answer and in its answer to every later request: a refusal, or for
// the XML forms an export it cannot write. Before any import it has nothing saved.
inline FakeModule::Script echoing_module(Echo echo) {
  auto received = std::make_shared<std::vector<std::string>>();
  return [echo, received](const SeenRequest& r) {
    if (r.target == "/import/config") {
      *received = wifi::record_passphrases(r.body);
      return ok(echo_page(echo, *received));
    }
    if (received->empty()) return ok("<configrecord></configrecord>");
    if (xml_echo(echo)) return ok(echo_page(echo, *received));
    return status(400, echo_page(echo, *received));
  };
}

// What a module masks the end of a passphrase with, as it stands.
inline constexpr std::string_view kMaskMarks[] = {"*", "\u2022", "\u25CF", "\u2219", "\u00B7", "\uFF0A", "&#x2219;"};

// A form of a passphrase that `text` shows, if any: the passphrase as meant,
// escaped, reduced, or its beginning left just before a cut ("…"; and, four
// characters or more, at the end of a line, where a quoted opening of an answer
// ends, before "...", a JSON "\u2026" or a mask where a module cut or masked it, or
// between quotes where it cut it at its field's end).
inline std::optional<std::string> leaked_as_is(std::string_view text, const std::vector<std::string>& passphrases) {
  for (const auto& p : passphrases) {
    std::vector<std::string> forms{p, xpico::xml_escape(p), squeeze_space(p),
                                   xpico::answer_line(xpico::xml_escape(p))};
    if (auto reduced = xpico::answer_line(p); char_count(reduced) >= 4) forms.push_back(reduced);
    for (const auto& f : forms) {
      if (f.empty()) continue;
      if (text.find(f) != std::string_view::npos) return f;
      auto ends_with_start = [&](std::string_view before, std::size_t shortest) -> std::optional<std::string> {
        for (std::size_t n = f.size() - 1; n >= shortest && n > 0; --n)
          if (before.ends_with(std::string_view(f).substr(0, n))) return std::string(f.substr(0, n)) + "|cut";
        return std::nullopt;
      };
      for (auto at = text.find("\u2026"); at != std::string_view::npos; at = text.find("\u2026", at + 1))
        if (auto hit = ends_with_start(text.substr(0, at), 1)) return hit;
      std::vector<std::string_view> marks{"...", "\\u2026"};
      marks.insert(marks.end(), std::begin(kMaskMarks), std::end(kMaskMarks));
      for (auto mark : marks)
        for (auto at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1))
          if (auto hit = ends_with_start(text.substr(0, at), 4)) return hit;
      for (auto at = text.find('\''); at != std::string_view::npos; at = text.find('\'', at + 1))
        for (std::size_t n = std::min(f.size() - 1, at == 0 ? 0 : at - 1); n >= 4; --n)
          if (text.substr(0, at).ends_with(std::string_view(f).substr(0, n)) && text[at - n - 1] == '\'')
            return std::string(f.substr(0, n)) + "|quoted";
      for (std::size_t from = 0; from <= text.size();) {
        auto to = std::min(text.find('\n', from), text.size());
        if (auto hit = ends_with_start(text.substr(from, to - from), 4)) return hit;
        from = to + 1;
      }
    }
  }
  return std::nullopt;
}

// The text with its numeric references decoded, with their ";" or without, and one the
// cut before a "\u2026" left unfinished taken out.
inline std::string references_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("&#")) {
      const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
      const auto first = i + 2 + (hex ? 1 : 0);
      auto end = first;
      while (end < text.size() && end - first < 8 &&
             (hex ? std::isxdigit(static_cast<unsigned char>(text[end])) : std::isdigit(static_cast<unsigned char>(text[end]))))
        ++end;
      if (text.substr(end).starts_with("\u2026")) {
        i = end;
        continue;
      }
      if (end > first) {
        auto code = std::stoul(std::string(text.substr(first, end - first)), nullptr, hex ? 16 : 10);
        if (code < 0x80) out += static_cast<char>(code);
        else out += fmt::format("&#{};", code);
        i = end < text.size() && text[end] == ';' ? end + 1 : end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The text as a reader compares it: the names `named_references` spells decoded,
// full-width forms as ASCII, ASCII letters in lower case, what shows as nothing dropped.
inline std::string folded_for_reading(std::string_view text) {
  std::string decoded(text);
  for (auto [name, c] : {std::pair{"&AMP", "&"}, {"&LT", "<"}, {"&GT;", ">"}, {"&QUOT;", "\""}, {"&apos;", "'"},
                         {"&excl;", "!"}, {"&num;", "#"}, {"&#45", "-"}, {"&nbsp;", " "}, {"&amp;", "&"}})
    replace_all(decoded, name, c);
  return per_char(decoded, [](std::string_view c, char32_t cp) {
    if (is_default_ignorable(cp)) return std::string();
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp < 0x80) return std::string(1, static_cast<char>(std::tolower(static_cast<int>(cp))));
    return std::string(c);
  });
}

// A beginning of eight characters or more of a passphrase that `text` shows, both
// folded for reading.
inline std::optional<std::string> long_beginning_shown(std::string_view text, const std::vector<std::string>& passphrases) {
  const auto folded = folded_for_reading(text);
  for (const auto& p : passphrases) {
    const auto start = std::string(first_chars(folded_for_reading(p), 8));
    if (char_count(start) == 8 && folded.find(start) != std::string::npos) return start + "|long";
  }
  return std::nullopt;
}

// A form of a passphrase that `text` shows, if any, also behind numeric references.
inline std::optional<std::string> leaked(std::string_view text, const std::vector<std::string>& passphrases) {
  if (auto hit = leaked_as_is(text, passphrases)) return hit;
  if (auto hit = long_beginning_shown(text, passphrases)) return hit;
  const auto decoded = references_decoded(text);
  if (auto hit = long_beginning_shown(decoded, passphrases)) return hit;
  return leaked_as_is(decoded, passphrases);
}

}  // namespace omvela::testing
