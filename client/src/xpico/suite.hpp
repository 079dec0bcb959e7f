#pragma once
// What a security suite's spelling means. Modules and their firmwares spell suites
// their own ways ("None", "Open", "Unsecured", "WPA2-Personal", "WPA/WPA2"); every
// place that reads a suite, the saved networks and the access point alike, judges it
// here, so that a spelling means one thing everywhere.
#include <cstdint>
#include <string_view>

namespace omvela::xpico {

// Weakest first: a suite that offers several is as weak as the weakest it lets in.
enum class SuiteKind : std::uint8_t { Open, Wep, Wpa, Wpa2, Wpa3, Unknown };

// The suite a spelling names, in any letter case and with any separators: the words
// for no security ("None", "Open", "Unsecured", "No security", "Disabled" ...) are
// Open; WEP, WPA (version 1), WPA2 (or RSN) and WPA3 are found where they stand in the
// spelling, and one that names several is the weakest. A spelling that names none of
// them is Unknown, the empty spelling too.
SuiteKind suite_kind(std::string_view spelling);

// "open", "WEP", "WPA", "WPA2", "WPA3", "unknown".
std::string_view suite_kind_text(SuiteKind kind);

}  // namespace omvela::xpico
