#pragma once
// Configuration records: the XML documents a module takes every settings change as.
// Builders are pure; passphrases they carry are collected so every logged copy of a
// record, an answer or an error can have them replaced by "(password)".
#include "client/src/lib/error.hpp"
#include "client/src/wifi/plan.hpp"
#include "client/src/xpico/readback.hpp"
#include "client/src/xpico/secret_filter.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::wifi {

// The fixed head of every record, up to and including the opening `configrecord` tag.
extern const std::string_view kRecordHeader;
inline constexpr std::string_view kRecordEnd = "</configrecord>";
inline constexpr std::string_view kRedacted = xpico::kHidden;

// A `configgroup` holding the values in their order: the values of one item side by side
// in one `configitem`, each escaped; a value without a name is written without one.
std::string config_group(std::string_view group, std::string_view instance, const std::vector<xpico::Written>& values);

// The values of one network's "WLAN Profile" group, in the order they are written: the
// ones the plan sets (network name, state, security, password, encryption) and those
// every profile carries alike.
std::vector<xpico::Written> profile_values(const WifiNetwork& network);

// The "WLAN Profile" group of one network, without the record's closing tag.
std::string profile_group(const WifiNetwork& network);

// The whole body that deletes one saved network.
std::string delete_profile_record(std::string_view ssid);

// The access point's visibility: its Guest item, "Enabled" for a visible name.
std::vector<xpico::Written> guest_values(bool visible);

// The whole body that shows or hides the access point's network name (`guest_values`
// in the ap0 group).
std::string guest_visibility_record(bool visible);

// The access point's values for a change of name or passphrase, in the order written.
std::vector<xpico::Written> ap_values(const ApSettings& ap);

// The access point's group for a change of name or passphrase; empty when the
// settings change nothing.
std::string ap_group(const ApSettings& ap);

// The body replacing every saved network (when a list is given) and changing the
// access point; empty when there is nothing to write.
Result<std::string> build_config_record(const std::optional<std::vector<WifiNetwork>>& networks, const ApSettings& ap);

// The passphrases a record carries, as written and unescaped, longest first.
std::vector<std::string> collect_secrets(std::string_view record);
// The same passphrases as they were meant, in record order.
std::vector<std::string> record_passphrases(std::string_view record);

// The text with every secret replaced by "(password)".
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace omvela::wifi
