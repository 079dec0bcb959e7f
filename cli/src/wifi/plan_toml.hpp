#pragma once
// Reading a Wi-Fi plan file's TOML text into its records. Only the shape is checked
// here (keys, types, value words); what the values mean is checked by plan_file.
#include "cli/src/lib/args.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::cli {

// One [[network]] table; its value words are those of the command line.
struct NetworkEntry {
  std::string ssid;
  std::string passphrase;  // absent and empty are the same
  SecurityArg security = SecurityArg::Wpa2;
  std::optional<EncryptionArg> encryption;
};

// The [access_point] table.
struct AccessPointEntry {
  std::optional<std::string> passphrase;  // an empty string counts as given
  bool open = false;
};

struct WifiFile {
  std::vector<NetworkEntry> network;
  std::optional<AccessPointEntry> access_point;
};

// The file's text as records, or the TOML reader's report: "TOML parse error at line
// L, column C", the offending line with a marker under the fault, then the message.
// A line that may hold a password is never shown, and neither is a password's value.
std::expected<WifiFile, std::string> parse_wifi_file(std::string_view text);

}  // namespace omvela::cli
