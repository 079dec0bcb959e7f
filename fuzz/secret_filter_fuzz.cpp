// Feeds arbitrary module answers, and arbitrary passphrases, to the filter that keeps
// the passphrases a module was sent out of what is shown of its answers. The input's
// first line is the passphrase; the rest is the module's answer.
#include "client/src/lib/text.hpp"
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

// What a module leaves where it cut a passphrase short or masked the rest of it.
constexpr std::string_view kCutMarks[] = {"...", "\u2026", "*", "\u2022"};

// Whether `shown` holds the passphrase spelt by `spell` (which spells byte by byte), or
// a beginning of it cut short: four bytes or more besides blanks, whole characters,
// spelt the same, just before a cut mark as it stands or spelt the same too.
template <class Spell>
bool shows_spelt(std::string_view shown, std::string_view passphrase, Spell spell) {
  const std::string spelt = spell(passphrase);
  if (shown.find(spelt) != std::string_view::npos) return true;
  // Where each beginning of the passphrase ends in its spelling.
  std::vector<std::size_t> ends{0};
  for (char c : passphrase) ends.push_back(ends.back() + spell(std::string_view(&c, 1)).size());
  std::vector<std::string> marks;
  for (auto mark : kCutMarks) marks.insert(marks.end(), {std::string(mark), spell(mark)});
  for (const auto& mark : marks) {
    for (auto at = shown.find(mark); at != std::string_view::npos; at = shown.find(mark, at + 1)) {
      std::size_t seen = 0;  // bytes of the beginning besides blanks
      for (std::size_t len = 1; len < passphrase.size(); ++len) {
        if (passphrase[len - 1] != ' ') ++seen;
        if (seen < 4 || (static_cast<unsigned char>(passphrase[len]) & 0xC0) == 0x80) continue;
        if (shown.substr(0, at).ends_with(std::string_view(spelt).substr(0, ends[len]))) return true;
      }
    }
  }
  return false;
}

// Whether `shown` holds the passphrase, whole or cut short, as it is or as a page writes
// it inside a tag (XML-escaped in a form field's value, percent-encoded in a link), with
// each "(password)" and left-out note put in, and the size said of a body that is no
// text, taken as one mark the passphrase cannot hold.
bool shows(std::string shown, std::string_view answer, std::string_view passphrase) {
  replace_all(shown, kHidden, "\x01");
  replace_all(shown, kLeftOut, "\x01");
  if (auto note = not_text(answer)) replace_all(shown, *note, "\x01");
  if (shows_spelt(shown, passphrase, [](std::string_view p) { return std::string(p); })) return true;
  // A page writes a network's passphrase, printable characters as a plan holds them, in
  // a tag's escaped spellings; one with control bytes or no text is only checked as it stands.
  if (!std::ranges::all_of(passphrase, [](char c) { return c >= 0x20 && c <= 0x7E; })) return false;
  return shows_spelt(shown, passphrase, xml_escape) || shows_spelt(shown, passphrase, percent_encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string passphrase(input.substr(0, newline));
  const auto answer = input.substr(newline + 1);
  const SecretFilter filter({passphrase});
  // A passphrase of four characters or more never shows as it stands. (One holding
  // the mark could be spelt out by the text around what was taken.)
  const bool checkable = char_count(passphrase) >= 4 && passphrase.find_first_of("(\x01") == std::string::npos;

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
