#pragma once
// Finding units on the local network. Units answer a 4-byte UDP query on port 30718;
// we send it to every broadcast address we can reach (or to the addresses a user
// names), listen for a fixed time and keep the first answer of each IP address.
#include "client/src/lib/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace omvela {

inline constexpr std::uint16_t kDiscoveryPort = 30718;
inline constexpr std::array<std::uint8_t, 4> kDiscoveryQuery{0x00, 0x00, 0x00, 0xF6};
inline constexpr std::array<std::uint8_t, 4> kDiscoveryAnswer{0x00, 0x00, 0x00, 0xF7};

using MacAddress = std::array<std::uint8_t, 6>;

struct DiscoveryOptions {
  // Where the query goes; empty: the automatic broadcast targets. IPv4 only.
  std::vector<boost::asio::ip::udp::endpoint> targets;
  // How long to listen, counted from the start. Answers never end it early.
  std::chrono::steady_clock::duration listen = std::chrono::seconds(3);
  // How often the query goes out again while listening.
  std::chrono::steady_clock::duration resend = std::chrono::seconds(1);
  // Local port; absent: 30718, or one the system picks when that is taken.
  std::optional<std::uint16_t> bind_port;
};

// One unit that answered: its first answer, where it came from, and the MAC of its
// Wi-Fi module when the answer carries one.
struct DiscoveredUnit {
  std::vector<std::uint8_t> reply;
  boost::asio::ip::address ip;
  std::optional<MacAddress> mac;
  bool operator==(const DiscoveredUnit&) const = default;
};

// One address of a local network interface, as the system lists it.
struct InterfaceAddress {
  boost::asio::ip::address address;
  boost::asio::ip::address_v4 netmask;                  // IPv4 addresses only
  std::optional<boost::asio::ip::address_v4> broadcast;  // when the interface reports one
};

// Sends the query for the whole listen time and returns one unit per answering IP,
// in ascending address order. Fails only when no socket can be opened or a target
// cannot be reached over IPv4.
boost::asio::awaitable<Result<std::vector<DiscoveredUnit>>> run_discovery(DiscoveryOptions options);

// 255.255.255.255 first, then the broadcast address of every non-loopback IPv4
// interface, all at port 30718, without repeats.
std::vector<boost::asio::ip::udp::endpoint> discovery_targets();
std::vector<boost::asio::ip::udp::endpoint> discovery_targets(std::span<const InterfaceAddress> interfaces);

// The machine's interface addresses in the order the system lists them.
Result<std::vector<InterfaceAddress>> interface_addresses();

// A bound, non-blocking IPv4 UDP socket on all local addresses, with address reuse
// and broadcast switched on.
std::expected<boost::asio::ip::udp::socket, std::error_code> open_udp_socket(const boost::asio::any_io_executor& ex,
                                                                             std::uint16_t port);

// The discovery socket: the given port, or 30718 falling back to an ephemeral port.
Result<boost::asio::ip::udp::socket> bind_discovery_socket(const boost::asio::any_io_executor& ex,
                                                           std::optional<std::uint16_t> port);

// Where an answer carries the module's MAC: the first 6-byte window from offset 4 on
// that starts with the module maker's prefix 00 80 A3, else bytes 24 to 29.
std::optional<MacAddress> mac_from_reply(std::span<const std::uint8_t> reply);

// "00:80:A3:11:22:33", or nothing when the unit's answer carried no MAC.
std::optional<std::string> format_mac(const DiscoveredUnit& unit);

}  // namespace omvela
