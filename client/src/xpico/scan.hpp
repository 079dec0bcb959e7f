#pragma once
// A scan for the wireless networks in range of a module.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"

#include <boost/asio/awaitable.hpp>
#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace omvela::xpico {

struct ScanResult {
  std::string ssid;
  std::string bssid;
  std::optional<std::uint32_t> channel;
  std::optional<std::int32_t> rssi;  // dBm
  std::string flags;
  bool operator==(const ScanResult&) const = default;
};

inline constexpr std::string_view kScanStartForm = "ajax=WLANScanSSID&ssid=&Scan=Scan&iehack=";
inline constexpr std::string_view kScanResultsPath = "/ajax/quickconnect/results";

// The longest wait a scan takes: anything longer is a typing slip, and would overflow
// the timer's clock.
inline constexpr std::chrono::seconds kLongestScanWait = std::chrono::hours(24 * 365);

// Starts the scan, waits `wait` (at most kLongestScanWait) for the module to gather,
// then fetches the list.
boost::asio::awaitable<Result<std::vector<ScanResult>>> scan_networks(const XpicoClient& client, Millis wait);

// One entry per `network` element, in document order, nothing sorted or merged.
std::vector<ScanResult> collect_scan_results(const pugi::xml_document& doc);

}  // namespace omvela::xpico
