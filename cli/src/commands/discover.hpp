#pragma once
// The console's discovery run, shared by `discover`, `status` without addresses and
// the Wi-Fi commands given --all.
#include "client/src/discovery/discovery.hpp"
#include "cli/src/lib/args.hpp"
#include "client/src/lib/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace omvela::cli {

// Listens for `args.time` seconds, querying the --target addresses (a bare IP on the
// discovery port) or every broadcast address. Units in ascending IP order.
boost::asio::awaitable<Outcome<std::vector<DiscoveredUnit>>> discover_units(const DiscoverArgs& args);

// "{:<16} {}": the IP padded to 16 columns, then the module's MAC when known.
std::string discovered_line(const DiscoveredUnit& unit);

}  // namespace omvela::cli
