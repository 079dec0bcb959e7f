/*
 * Turns a module's answers into terminal text: a status block, a scan table and an XML export with
 * password values hidden. export_text builds no document tree: it goes from one '<' to the next,
 * lets read_tag and content_end look at the few element kinds that matter, and copies the rest as
 * it stands. Hiding works on the raw text and escape_block runs last, so escapes cannot shift the
 * positions the search relies on. The status and scan texts escape module strings as they are
 * inserted.
 */
#include "cli/src/wifi/module_text.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace omvela::cli {
namespace {

// Used for display only, as the total in "2 of 4"; nothing here limits the list to it.
constexpr std::size_t kMaxSaved = 4;

std::string shown(const std::optional<std::string>& text) { return text ? escape_controls(*text) : "?"; }

// A fixed set that does not depend on the locale and takes a plain char without a cast, unlike
// std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Control characters, direction controls and characters that show as nothing escaped,
// except the line breaks and tabs that lay out a document.
std::string escape_block(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the end so that the last stretch of text is flushed too. A '\r' counts as
  // layout only before '\n': in "a\rb\r\n" the stretch "a\rb" is escaped as a whole, while the
  // closing "\r\n" is copied.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool layout = i < text.size() &&
                  (text[i] == '\n' || text[i] == '\t' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
    if (i == text.size() || layout) {
      out += escape_invisible(text.substr(start, i - start));
      if (layout) out += text[i];
      start = i + 1;
    }
  }
  return out;
}

// The start tag `<value ...>` or `<configitem ...>` at `pos`: its element name, its
// name attribute and the index just past it.
struct Tag {
  std::string element;
  // The attribute as written, with entities not decoded; empty when the tag has none.
  std::string name;
  std::size_t end = 0;
  bool empty = false;  // <value/>
};

// `pos` must be the index of a '<'. A closing tag yields nothing, because the '/' leaves the
// element name empty and it then fails the name test.
std::optional<Tag> read_tag(std::string_view xml, std::size_t pos) {
  std::size_t i = pos + 1;
  std::size_t j = i;
  while (j < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[j])) || xml[j] == '_' || xml[j] == '-')) ++j;
  Tag tag{std::string(xml.substr(i, j - i)), {}, 0, false};
  if (tag.element != "value" && tag.element != "configitem" && tag.element != "statusitem") return std::nullopt;
  // Attributes, with quoted values that may hold '>'.
  while (j < xml.size() && xml[j] != '>') {
    // Other quoted values are jumped over whole, so a '>' or the word "name" inside them is not
    // taken for markup.
    if (xml[j] == '"' || xml[j] == '\'') {
      auto close = xml.find(xml[j], j + 1);
      if (close == std::string_view::npos) return std::nullopt;
      j = close + 1;
      continue;
    }
    // The white space before it keeps attributes such as "hostname" from matching. A longer word
    // such as "names" fails at the '=' test and the scan moves on by one character.
    if (xml.substr(j, 4) == "name" && is_space(xml[j - 1])) {
      auto k = j + 4;
      while (k < xml.size() && is_space(xml[k])) ++k;
      if (k < xml.size() && xml[k] == '=') {
        ++k;
        while (k < xml.size() && is_space(xml[k])) ++k;
        if (k < xml.size() && (xml[k] == '"' || xml[k] == '\'')) {
          auto close = xml.find(xml[k], k + 1);
          if (close == std::string_view::npos) return std::nullopt;
          tag.name = std::string(xml.substr(k + 1, close - k - 1));
          j = close + 1;
          continue;
        }
      }
    }
    ++j;
  }
  if (j >= xml.size()) return std::nullopt;
  // A '/' inside a quoted value cannot be mistaken for this one, since the closing quote would
  // stand between it and the '>'.
  tag.empty = xml[j - 1] == '/';
  tag.end = j + 1;
  return tag;
}

// Where the content of an element that starts at `from` ends: the index of its
// closing tag. CDATA sections are skipped whole.
std::optional<std::size_t> content_end(std::string_view xml, std::size_t from, std::string_view element) {
  // Left without its '>' so that white space before the bracket does not prevent a match.
  std::string close = fmt::format("</{}", element);
  std::size_t i = from;
  while (i < xml.size()) {
    // Text in a CDATA section may itself contain something like "</value>", which must not end the
    // element.
    if (xml.substr(i, 9) == "<![CDATA[") {
      auto end = xml.find("]]>", i + 9);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else if (xml.substr(i, close.size()) == close) {
      return i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_secret_item(std::string_view name) {
  // The blank in " key" and " psk" demands a whole last word, so "Monkey" does not match, while
  // "passphrase" and "password" count anywhere in the name.
  auto n = ascii_lower(trim_space(name));
  return n.find("passphrase") != std::string::npos || n.find("password") != std::string::npos ||
         n == "key" || n.ends_with(" key") || n == "psk" || n.ends_with(" psk");
}

std::string status_text(const xpico::ModuleStatus& status) {
  // Three states: a missing `guest` is unknown, true is visible and false is hidden.
  std::string visibility = !status.ap.guest ? "visibility unknown" : *status.ap.guest ? "visible" : "hidden";
  std::string security;
  switch (xpico::ap_security(status.ap)) {
    case xpico::ApSecurity::Open:
      security = "open, no password";
      break;
    case xpico::ApSecurity::Secured:
      // A secured access point whose suite was not reported is worded like the unknown case.
      security = status.ap.suite ? fmt::format("{} password", escape_controls(*status.ap.suite)) : "security unknown";
      break;
    case xpico::ApSecurity::Unknown:
      security = "security unknown";
      break;
  }
  std::string out = fmt::format("module firmware   {}\n", shown(status.firmware));
  out += fmt::format("own access point  SSID {} on channel {} ({}, {})\n", shown(status.ap.ssid),
                     shown(status.ap_channel), visibility, security);
  out += fmt::format("client link       {} to {} ({})\n", shown(status.wlan.state), shown(status.wlan.ssid),
                     shown(status.wlan.bssid));
  if (status.saved.empty()) {
    out += "saved networks    none\n";
  } else {
    std::string names;
    for (const auto& name : status.saved) {
      if (!names.empty()) names += ", ";
      names += escape_controls(name);
    }
    out += fmt::format("saved networks    {} ({} of {})\n", names, status.saved.size(), kMaxSaved);
  }
  return out;
}

// Taken by value because sorting reorders it. The sort has to be stable, or networks of equal
// strength could change places.
std::string scan_text(std::vector<xpico::ScanResult> results) {
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.rssi.value_or(-200) > b.rssi.value_or(-200);
  });
  // The rows below repeat these widths, so change both together. They are minimum widths: a longer
  // text is not cut but pushes its row to the right.
  std::string out = fmt::format("{:<32} {:<18} {:>4} {:>6}  flags\n", "SSID", "BSSID", "ch", "rssi");
  for (const auto& r : results) {
    out += fmt::format("{:<32} {:<18} {:>4} {:>6}  {}\n", escape_controls(r.ssid), escape_controls(r.bssid),
                       r.channel ? fmt::format("{}", *r.channel) : "", r.rssi ? fmt::format("{}", *r.rssi) : "",
                       escape_controls(r.flags));
  }
  return out;
}

std::string export_text(std::string_view answer) {
  if (auto note = not_text(answer)) return *note + "\n";
  std::string_view xml = trim_space(answer);
  std::string out;
  // Everything before this index is already in `out` or was replaced; each replacement copies up
  // to its opening tag and moves the index to the closing tag.
  std::size_t copied = 0;
  // The element whose values are being hidden, and where its content ends.
  std::optional<std::size_t> secret_until;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] != '<') continue;
    // The closing tag of the secret item lies exactly at this index, so values after it are judged
    // by their own names again.
    if (secret_until && i >= *secret_until) secret_until.reset();
    auto tag = read_tag(xml, i);
    if (!tag || tag->empty) continue;
    auto end = content_end(xml, tag->end, tag->element);
    if (!end) continue;
    bool secret = is_secret_item(tag->name);
    // A value is hidden for its own name or for the item around it. In `<configitem name="WEP
    // Key"><value>abc</value></configitem>` the item sets secret_until, the unnamed value falls
    // before it, and "abc" becomes "(password)".
    if (tag->element == "value" && (secret || secret_until)) {
      // Hide what the value holds; an empty value says there is no password and stays.
      if (*end > tag->end) {
        out += xml.substr(copied, tag->end - copied);
        out += "(password)";
        copied = *end;
      }
      // Jumps to the closing tag even when the value was empty, so content is not searched for
      // tags.
      i = *end;
    } else if (secret && tag->element != "value") {
      secret_until = *end;
      // An item that holds its text directly rather than in value elements.
      auto inner = xml.substr(tag->end, *end - tag->end);
      // Content with a '<' is left to the value branch on later turns; blank content is kept, as
      // there is nothing to hide.
      if (inner.find('<') == std::string_view::npos && !trim_space(inner).empty()) {
        out += xml.substr(copied, tag->end - copied);
        out += "(password)";
        copied = *end;
        i = *end;
      }
    }
  }
  // Adds what follows the last replacement, or the whole document when nothing was hidden.
  out += xml.substr(copied);
  return escape_block(out) + "\n";
}

}  // namespace omvela::cli
