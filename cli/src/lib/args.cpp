/*
 * Holds the words accepted for the enumerated options and converts parsed values to the client's
 * types. The value_words specialisations hand out the constant tables as spans, and the header's
 * templates for parsing, listing and naming values all walk those spans. A new alias therefore
 * needs only a table row and a larger array size. The tables live as long as the program, so the
 * spans and the words in them stay valid.
 */
#include "cli/src/lib/args.hpp"

#include <array>

namespace omvela::cli {
namespace {

constexpr std::array<ValueWord<StateArg>, 2> kStateWords{{{"on", StateArg::On}, {"off", StateArg::Off}}};
constexpr std::array<ValueWord<KindArg>, 3> kKindWords{{{"tx", KindArg::Tx}, {"rx", KindArg::Rx}, {"rp", KindArg::Rp}}};
// Row order counts: listed_words keeps it, and word_of takes the first listed row of a value. "eu"
// parses to Europe, yet Europe is always shown as "europe".
constexpr std::array<ValueWord<ZoneArg>, 6> kZoneWords{{
    {"none", ZoneArg::None},
    {"usa", ZoneArg::Usa},
    {"canada", ZoneArg::Canada},
    {"europe", ZoneArg::Europe},
    {"eu", ZoneArg::Europe, false},
    {"europe-licensed", ZoneArg::EuropeLicensed},
}};
constexpr std::array<ValueWord<SecurityArg>, 3> kSecurityWords{
    {{"none", SecurityArg::None}, {"wpa", SecurityArg::Wpa}, {"wpa2", SecurityArg::Wpa2}}};
constexpr std::array<ValueWord<EncryptionArg>, 3> kEncryptionWords{
    {{"ccmp", EncryptionArg::Ccmp}, {"tkip", EncryptionArg::Tkip}, {"both", EncryptionArg::Both}}};

}  // namespace

template <>
std::span<const ValueWord<StateArg>> value_words<StateArg>() { return kStateWords; }
template <>
std::span<const ValueWord<KindArg>> value_words<KindArg>() { return kKindWords; }
template <>
std::span<const ValueWord<ZoneArg>> value_words<ZoneArg>() { return kZoneWords; }
template <>
std::span<const ValueWord<SecurityArg>> value_words<SecurityArg>() { return kSecurityWords; }
template <>
std::span<const ValueWord<EncryptionArg>> value_words<EncryptionArg>() { return kEncryptionWords; }

DeviceType to_device_type(KindArg k) {
  switch (k) {
    case KindArg::Tx: return DeviceType::Tx;
    case KindArg::Rx: return DeviceType::Rx;
    case KindArg::Rp: return DeviceType::Rp;
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can warn when a new KindArg has no case.
  return DeviceType::Tx;
}

// The zone words keep the unit's zone codes 0 to 4.
Zone to_zone(ZoneArg z) { return Zone::from_code(static_cast<std::uint8_t>(z)); }

// The whole text must match an entry, so "2.0" gives V2_0 and "1.1" gives V1, while "4.1" or " 4"
// gives nullopt.
std::optional<Protocol> parse_dialect(std::string_view text) {
  struct Entry {
    std::string_view text;
    Protocol protocol;
  };
  static constexpr Entry kEntries[] = {
      {"1", Protocol::V1},     {"2", Protocol::V2_1},   {"3", Protocol::V3_0},   {"4", Protocol::V4_0},
      {"1.0", Protocol::V1},   {"1.1", Protocol::V1},   {"2.0", Protocol::V2_0}, {"2.1", Protocol::V2_1},
      {"3.0", Protocol::V3_0}, {"4.0", Protocol::V4_0},
  };
  for (const auto& e : kEntries)
    if (e.text == text) return e.protocol;
  return std::nullopt;
}

}  // namespace omvela::cli
