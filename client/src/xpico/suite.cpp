/*
 * A spelling is stripped to lower-case letters and digits, compared whole with the words for no
 * security, and only then searched for protocol names. The weakest name found wins through a plain
 * minimum. That rests on the order of the enum's values, with Unknown last so that any find
 * replaces it.
 */
#include "client/src/xpico/suite.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace omvela::xpico {

namespace {

// Letters and digits only, lower case: "WPA2-Personal" and "wpa2 personal" read alike.
std::string letters_and_digits(std::string_view text) {
  // Bytes outside ASCII are dropped too, so a spelling made only of them comes out empty.
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The spellings of no security at all.
constexpr std::array<std::string_view, 14> kOpen{
    "none",    "open",      "opensystem",   "unsecured",   "unsecure", "nosecurity", "noencryption",
    "unencrypted", "disabled", "off",        "nopassword",  "nopass",   "no",         "plain"};

}  // namespace

SuiteKind suite_kind(std::string_view spelling) {
  const auto s = letters_and_digits(spelling);
  // The whole spelling must match: "WPA2 no TKIP" contains "no" but is still WPA2.
  if (std::ranges::find(kOpen, s) != kOpen.end()) return SuiteKind::Open;
  auto weakest = SuiteKind::Unknown;
  auto take = [&](SuiteKind k) { weakest = std::min(weakest, k); };
  if (s.find("wep") != std::string::npos) take(SuiteKind::Wep);
  if (s.find("rsn") != std::string::npos) take(SuiteKind::Wpa2);
  // "WPA/WPA2" arrives as "wpawpa2": the first hit is followed by "w" and counts as WPA, the
  // second by "2" as WPA2, and the result is WPA.
  for (auto at = s.find("wpa"); at != std::string::npos; at = s.find("wpa", at + 3)) {
    const char next = at + 3 < s.size() ? s[at + 3] : '\0';
    take(next == '2' ? SuiteKind::Wpa2 : next == '3' ? SuiteKind::Wpa3 : SuiteKind::Wpa);
  }
  if (s == "sae") take(SuiteKind::Wpa3);
  return weakest;
}

std::string_view suite_kind_text(SuiteKind kind) {
  switch (kind) {
    case SuiteKind::Open: return "open";
    case SuiteKind::Wep: return "WEP";
    case SuiteKind::Wpa: return "WPA";
    case SuiteKind::Wpa2: return "WPA2";
    case SuiteKind::Wpa3: return "WPA3";
    case SuiteKind::Unknown: break;
  }
  return "unknown";
}

}  // namespace omvela::xpico
