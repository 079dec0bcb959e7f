// Where discovery queries go and what an answer tells: pure rules over values, plus
// the one call that lists the machine's interfaces.
#include "client/src/discovery/discovery.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace omvela {

namespace ip = boost::asio::ip;

// The all-ones broadcast is put in before the loop, so the result is never empty, even with no
// interfaces.
std::vector<ip::udp::endpoint> discovery_targets(std::span<const InterfaceAddress> interfaces) {
  std::vector<ip::udp::endpoint> targets{{ip::address_v4::broadcast(), kDiscoveryPort}};
  for (const auto& itf : interfaces) {
    if (!itf.address.is_v4()) continue;
    auto addr = itf.address.to_v4();
    if (addr.to_bytes()[0] == 127) continue;
    auto bcast = itf.broadcast ? *itf.broadcast : ip::address_v4(addr.to_uint() | ~itf.netmask.to_uint());
    ip::udp::endpoint target(bcast, kDiscoveryPort);
    // Two interfaces on one subnet yield the same endpoint, which is then queried once per round.
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  }
  return targets;
}

std::vector<ip::udp::endpoint> discovery_targets() {
  // Without an interface list the all-ones broadcast still reaches the local segment.
  auto interfaces = interface_addresses();
  if (!interfaces) return discovery_targets({});
  return discovery_targets(*interfaces);
}

namespace {

// The caller must have checked for AF_INET, as the cast doesn't. The field is in network byte
// order, while address_v4 takes a host-order integer.
ip::address_v4 v4_of(const sockaddr* sa) {
  auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  return ip::address_v4(ntohl(in->sin_addr.s_addr));
}

}  // namespace

Result<std::vector<InterfaceAddress>> interface_addresses() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return fail(Error::io(std::error_code(errno, std::system_category())));
  // Frees the whole list on every way out, so nothing in `out` may point into it.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(head, freeifaddrs);
  std::vector<InterfaceAddress> out;
  for (auto* ifa = head; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr) continue;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      // broadcast() serves here as the all-ones netmask, kept when the system reports none.
      InterfaceAddress item{v4_of(ifa->ifa_addr), ip::address_v4::broadcast(), std::nullopt};
      if (ifa->ifa_netmask) item.netmask = v4_of(ifa->ifa_netmask);
      // The broadcast and point-to-point peer addresses share one field; only the
      // flag says which one it holds.
      if ((ifa->ifa_flags & IFF_BROADCAST) && ifa->ifa_broadaddr && ifa->ifa_broadaddr->sa_family == AF_INET)
        item.broadcast = v4_of(ifa->ifa_broadaddr);
      out.push_back(item);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::copy_n(in6->sin6_addr.s6_addr, 16, bytes.begin());
      // The scope id tells apart equal link-local addresses on different interfaces. The netmask
      // is a filler that discovery_targets never reads for IPv6.
      out.push_back({ip::address_v6(bytes, in6->sin6_scope_id), ip::address_v4::broadcast(), std::nullopt});
    }
  }
  return out;
}

std::optional<MacAddress> mac_from_reply(std::span<const std::uint8_t> reply) {
  static constexpr std::array<std::uint8_t, 3> kModulePrefix{0x00, 0x80, 0xA3};
  MacAddress mac;
  if (reply.size() >= 10) {
    // The window may end exactly at the reply's end: 12 bytes allow offsets 4, 5 and 6.
    for (std::size_t at = 4; at + 6 <= reply.size(); ++at) {
      if (std::equal(kModulePrefix.begin(), kModulePrefix.end(), reply.begin() + at)) {
        std::copy_n(reply.begin() + at, 6, mac.begin());
        return mac;
      }
    }
  }
  // Reached when no window matched. These bytes are taken without a prefix check; a reply of under
  // 30 bytes yields nothing.
  if (reply.size() >= 30) {
    std::copy_n(reply.begin() + 24, 6, mac.begin());
    return mac;
  }
  return std::nullopt;
}

std::optional<std::string> format_mac(const DiscoveredUnit& unit) {
  if (!unit.mac) return std::nullopt;
  return to_string(LinkMac{*unit.mac});
}

}  // namespace omvela
