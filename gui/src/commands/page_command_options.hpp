#pragma once
// The limits of the page commands that wait on the network for long, so tests and
// tools can shorten them or point discovery somewhere harmless. The page's calls go
// through the dispatcher with the defaults.
#include "gui/src/commands/command.hpp"
#include "client/src/link/link.hpp"
#include "client/src/xpico/http.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace omvela::app {

// The listen time for the page's seconds: at least 1 s, at most 15 s.
std::chrono::steady_clock::duration listen_time(double seconds);

struct FindUnitsOptions {
  // Empty: every broadcast address of this computer.
  std::vector<boost::asio::ip::udp::endpoint> targets;
  // Absent: the discovery port, or one the system picks when that is taken.
  std::optional<std::uint16_t> bind_port;
};
boost::asio::awaitable<Answer> find_units_with(CommandState state, Json args, FindUnitsOptions options);

struct LinkUnitsOptions {
  std::chrono::steady_clock::duration limit = std::chrono::seconds(60);
  LinkOptions link;
};
boost::asio::awaitable<Answer> link_units_with(CommandState state, Json args, LinkUnitsOptions options);

struct WifiScanOptions {
  // How long a module gathers before its list is read: a real module needs seconds,
  // a demo unit's simulated one has its list at once.
  xpico::Millis real_wait{4000};
  xpico::Millis demo_wait{400};
};
boost::asio::awaitable<Answer> wifi_scan_with(CommandState state, Json args, WifiScanOptions options);

}  // namespace omvela::app
