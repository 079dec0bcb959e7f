#pragma once
// Opening a unit's control session from an address as a user writes it.
#include "client/src/lib/error.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string_view>

namespace omvela::unit {

// IP, IP:PORT or [IPv6]:PORT (port 10001 when absent), failing with the message users see.
Outcome<boost::asio::ip::tcp::endpoint> parse_target(std::string_view text);

// The target as typed and the forced dialect, with the standard options; failures
// carry "connecting to {}" around the session's error.
boost::asio::awaitable<Outcome<Session>> connect_unit(std::string_view target, std::optional<Protocol> dialect);

}  // namespace omvela::unit
