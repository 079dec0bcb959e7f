/*
 * Builds the unit descriptions that `Simulator::start` consumes and works out who starts linked to
 * whom. The demo set is a fixed table, the console set is computed from a first port and a list of
 * kinds, and neither opens a socket. Links stay as choices in the specs until `start_links` turns
 * them into indexes over the whole set.
 */
#include "client/src/sim/spec.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace omvela::sim {

namespace asio = boost::asio;

std::vector<std::optional<std::size_t>> start_links(std::span<const SimUnitSpec> specs) {
  // Searches the whole set, so a receiver may come before its transmitter: for kinds Rx, Tx the
  // receiver at 0 links to 1. With no transmitter, FirstTx units start unlinked.
  auto first = std::ranges::find(specs, DeviceType::Tx, &SimUnitSpec::kind);
  std::optional<std::size_t> first_tx;
  if (first != specs.end()) first_tx = static_cast<std::size_t>(first - specs.begin());

  std::vector<std::optional<std::size_t>> links(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& s = specs[i];
    if (s.kind == DeviceType::Tx) continue;
    switch (s.link.kind) {
      case SimLink::Kind::FirstTx: links[i] = first_tx; break;
      case SimLink::Kind::Tx:
        if (s.link.tx < specs.size()) links[i] = s.link.tx;
        break;
      case SimLink::Kind::Unlinked: break;
    }
  }
  return links;
}

std::vector<SimUnitSpec> demo_unit_specs() {
  struct Row {
    const char* name;
    DeviceType kind;
    Interface interface;
    Protocol protocol;
    std::uint8_t channel;
    SimLink link;
  };
  // The numbers in `SimLink::to` are row positions: 0 is Stage left, 4 is Drum riser. A row put in
  // before one of them shifts the links.
  static constexpr Row rows[] = {
      {"Stage left", DeviceType::Tx, Interface::Dante, Protocol::V4_0, 149, SimLink::unlinked()},
      {"Wedge 1", DeviceType::Rx, Interface::Analog, Protocol::V4_0, 149, SimLink::to(0)},
      {"Wedge 2", DeviceType::Rx, Interface::Analog, Protocol::V4_0, 149, SimLink::to(0)},
      {"Balcony repeater", DeviceType::Rp, Interface::Analog, Protocol::V4_0, 149, SimLink::to(0)},
      {"Drum riser", DeviceType::Tx, Interface::Analog, Protocol::V4_0, 157, SimLink::unlinked()},
      {"FOH rack", DeviceType::Rx, Interface::Aes, Protocol::V3_0, 157, SimLink::to(4)},
      {"Spare", DeviceType::Rx, Interface::Analog, Protocol::V2_0, 149, SimLink::unlinked()},
  };
  const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
  std::vector<SimUnitSpec> specs;
  for (const auto& r : rows) {
    SimUnitSpec s;
    s.link = r.link;
    s.name = r.name;
    s.address = local;
    s.web = local;
    s.kind = r.kind;
    s.interface = r.interface;
    s.protocol = r.protocol;
    s.channel = r.channel;
    // Wedge 2 hears the repeater, so the demo shows a repeater signal.
    s.rp_level = s.name == "Wedge 2" ? 41 : 0;
    specs.push_back(std::move(s));
  }
  return specs;
}

Result<std::vector<SimUnitSpec>> console_unit_specs(const asio::ip::address& bind, std::uint16_t first_port,
                                                    std::span<const DeviceType> kinds, Protocol protocol) {
  std::vector<SimUnitSpec> specs;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Computed as std::size_t, so it can pass 65535 without wrapping. From 65534 the third unit
    // gets 65536 and the whole set is refused; the check must stay before the narrowing cast
    // below.
    auto port = first_port + i;
    if (port > 65535) {
      return fail(Error::other(fmt::format("unit {} would listen on port {}, past the last port 65535", i + 1, port)));
    }
    SimUnitSpec s;
    s.link = SimLink::first_tx();
    s.address = asio::ip::tcp::endpoint(bind, static_cast<std::uint16_t>(port));
    s.kind = kinds[i];
    s.interface = Interface::Analog;
    s.protocol = protocol;
    s.channel = 149;
    s.macs = SimMacs::Port;
    specs.push_back(std::move(s));
  }
  return specs;
}

}  // namespace omvela::sim
