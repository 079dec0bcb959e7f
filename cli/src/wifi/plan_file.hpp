#pragma once
// The Wi-Fi plan file of `wifi apply` and the network and access-point texts the
// `wifi` subcommands share with it.
#include "cli/src/lib/args.hpp"
#include "client/src/lib/error.hpp"
#include "client/src/wifi/plan.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::cli {

// Reads, parses and checks a plan file. The plan's restart is off; `wifi apply` sets
// it. Errors name the path as the user wrote it.
Outcome<omvela::wifi::WifiPlan> check_wifi_file(const std::filesystem::path& path);
// The same checks on text already read; `shown` is the path as the user wrote it.
Outcome<omvela::wifi::WifiPlan> check_wifi_text(std::string_view text, std::string_view shown);

// One network from its settings: a WPA passphrase is required, the cipher defaults
// to TKIP for WPA and CCMP otherwise.
Outcome<omvela::wifi::WifiNetwork> network_from_entry(const std::string& ssid, const std::string& passphrase,
                                                      SecurityArg security, std::optional<EncryptionArg> encryption);

// The network of `wifi join` and `wifi add`; every error ends with a hint on where the
// passphrase comes from.
Outcome<omvela::wifi::WifiNetwork> network_from_args(const NetworkArgs& args);

// "renamed to \"X\", password set (WPA2)"; empty when the change does nothing.
std::string ap_change_summary(const omvela::wifi::ApSettings& ap);

}  // namespace omvela::cli
