#pragma once
// What the page's Wi-Fi section shows of one unit's module: its Wi-Fi state and the
// networks its scan saw. Pure: the module reads happen elsewhere.
#include "gui/src/records/payload.hpp"
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/src/xpico/status.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <vector>

namespace omvela::app {

// A unit we reach through its own access point: a real unit (a demo unit has a
// module address of its own) at 192.168.0.1, whatever the port. Changing that access
// point's password cuts us off, so the page warns first.
bool via_own_ap(const boost::asio::ip::tcp::endpoint& addr,
                const std::optional<boost::asio::ip::tcp::endpoint>& module_addr);

WifiView wifi_view(const xpico::ModuleStatus& status, bool via_own_ap);

// The module's texts in the view, and the names its scan saw, as they may be shown
// (`SecretFilter::shown_name`): unchanged without a filter.
WifiView shown_view(WifiView view, const xpico::SecretFilter* secrets);
void show_names(std::vector<xpico::ScanResult>& results, const xpico::SecretFilter* secrets);

// Named networks only, strongest first (no signal counts as -200 dBm), one entry per
// name: the strongest, or the first reported of equally strong ones.
std::vector<WifiScanEntry> scan_entries(std::vector<xpico::ScanResult> results);

}  // namespace omvela::app
