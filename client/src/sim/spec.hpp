#pragma once
// What a caller asks the simulator for: one description per simulated unit, and
// the two sets the front ends start (the app's demo and the console's `sim`).
#include "client/src/lib/error.hpp"
#include "client/src/model/model.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace omvela::sim {

// How a receiver or repeater starts; a transmitter's is never looked at.
struct SimLink {
  enum class Kind : std::uint8_t { FirstTx, Tx, Unlinked };
  Kind kind = Kind::FirstTx;
  std::size_t tx = 0;  // Tx: the index of the unit it starts linked to

  static constexpr SimLink first_tx() { return {Kind::FirstTx, 0}; }
  static constexpr SimLink to(std::size_t index) { return {Kind::Tx, index}; }
  static constexpr SimLink unlinked() { return {Kind::Unlinked, 0}; }
  bool operator==(const SimLink&) const = default;
};

// Where a unit's radio address and its Wi-Fi module's address come from.
enum class SimMacs : std::uint8_t {
  // Its place in the set: 02:4F:4D:56:00:nn and 00:80:A3:5A:00:nn, nn = index + 1.
  // The demo's, so its access-point names read OMVELA-TX-0001 and on.
  Index,
  // The port it listens on: 02:4F:4D:56:hh:ll and 00:80:A3:5A:hh:ll. Sets run by
  // separate processes on separate ports never share an address, so a receiver of one
  // never looks linked to a transmitter of another; a port keeps its addresses from
  // run to run.
  Port,
};

struct SimUnitSpec {
  SimLink link;
  std::string name;
  boost::asio::ip::tcp::endpoint address;  // port 0: the system picks
  std::optional<boost::asio::ip::udp::endpoint> discovery;
  std::optional<boost::asio::ip::tcp::endpoint> web;
  DeviceType kind = DeviceType::Tx;
  Interface interface = Interface::Analog;
  Protocol protocol = Protocol::V4_0;
  std::uint8_t channel = 149;
  std::uint8_t rp_level = 0;
  SimMacs macs = SimMacs::Index;
};

using Mac = std::array<std::uint8_t, 6>;

// The radio address of unit `index`: 02:4F:4D:56:00:nn with nn = index + 1.
constexpr Mac unit_mac(std::size_t index) { return {0x02, 0x4F, 0x4D, 0x56, 0x00, static_cast<std::uint8_t>(index + 1)}; }
// The address of its Wi-Fi module: 00:80:A3:5A:00:nn.
constexpr Mac module_mac(std::size_t index) { return {0x00, 0x80, 0xA3, 0x5A, 0x00, static_cast<std::uint8_t>(index + 1)}; }
// The same two for a unit listening on `port`: its two bytes close the address.
constexpr Mac port_unit_mac(std::uint16_t port) {
  return {0x02, 0x4F, 0x4D, 0x56, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
}
constexpr Mac port_module_mac(std::uint16_t port) {
  return {0x00, 0x80, 0xA3, 0x5A, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
}

// For each unit description, the index of the unit it starts linked to: none for a
// transmitter, for an unlinked unit, or for a link to a unit outside the set.
std::vector<std::optional<std::size_t>> start_links(std::span<const SimUnitSpec> specs);

// The app's demo: seven units on 127.0.0.1, each with a module web server, all on
// ports the system picks.
std::vector<SimUnitSpec> demo_unit_specs();

// The console's units, one per kind in order, on consecutive ports from `first_port`,
// with addresses that follow their ports.
// A set that would run past port 65535 is refused rather than wrapped to port 0, so
// every unit listens where the user can compute it.
Result<std::vector<SimUnitSpec>> console_unit_specs(const boost::asio::ip::address& bind, std::uint16_t first_port,
                                                    std::span<const DeviceType> kinds, Protocol protocol);

}  // namespace omvela::sim
