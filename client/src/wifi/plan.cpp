#include "client/src/wifi/plan.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>

namespace omvela::wifi {

std::string_view suite_text(Security s) {
  switch (s) {
    case Security::None: return "None";
    case Security::Wpa: return "WPA";
    case Security::Wpa2: return "WPA2";
  }
  return "None";
}

std::string_view encryption_text(Encryption e) {
  switch (e) {
    case Encryption::Ccmp: return "CCMP";
    case Encryption::Tkip: return "TKIP";
    case Encryption::Both: return "CCMP TKIP";
  }
  return "CCMP";
}

std::optional<std::string> check_passphrase(std::string_view passphrase) {
  // The length rule counts bytes, as the module does; the message counts characters.
  if (passphrase.size() < 8 || passphrase.size() > 63)
    return fmt::format("the passphrase must be 8 to 63 characters (it has {})", char_count(passphrase));
  for (unsigned char c : passphrase)
    if (c < 0x20 || c > 0x7E) return std::string("the passphrase may only contain printable ASCII characters");
  return std::nullopt;
}

namespace {
Result<void> check_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return fail(Error::other(fmt::format("network name {} must be 1 to 32 bytes long", quoted(name))));
  // The module keeps the name in an XML attribute: tab and line breaks come back as
  // blanks, other control characters break its record. Either way the networks it
  // saved are no longer the ones asked for, so such a name never reaches it.
  if (const auto fault = xml_name_fault(name, false)) {
    if (!fault->utf8) return fail(Error::other(fmt::format("network name {} must be UTF-8 text", quoted(name))));
    return fail(Error::other(fmt::format("network name {} cannot contain U+{:04X}: the Wi-Fi module would not save the name as given",
                                         quoted(name), static_cast<std::uint32_t>(fault->character))));
  }
  // DEL, the C1 controls and the direction controls: the module keeps them, but every
  // name read back from it is shown without them (and U+2028, U+2029 as blanks), so the
  // network saved would never be recognised as this one.
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    i += decode_utf8(name, i, c);
    const char* why = is_control(c)                 ? "a control character is never shown"
                      : is_direction_control(c)      ? "a direction control is never shown"
                      : c == 0x2028 || c == 0x2029 ? "a line break is shown as a blank"
                                                     : nullptr;
    if (why)
      return fail(Error::other(fmt::format("network name {} cannot contain U+{:04X}: {}", quoted(name),
                                           static_cast<std::uint32_t>(c), why)));
  }
  return {};
}
}  // namespace

Result<void> WifiNetwork::check() const {
  if (auto r = check_name(ssid); !r) return r;
  if (security != Security::None) {
    if (auto m = check_passphrase(passphrase)) return fail(Error::other(fmt::format("network {}: {}", quoted(ssid), *m)));
  }
  if (security == Security::Wpa && encryption != Encryption::Tkip)
    return fail(Error::other(fmt::format("network {}: WPA (version 1) only works with TKIP encryption", quoted(ssid))));
  return {};
}

Result<void> ApSettings::check() const {
  if (ssid) {
    if (auto r = check_name(*ssid); !r) return r;
  }
  if (passphrase.kind == ApPassphrase::Kind::Set) {
    if (auto m = check_passphrase(passphrase.text)) return fail(Error::other("access point: " + *m));
  }
  return {};
}

Result<void> WifiPlan::check() const {
  if (!changes_networks() && !ap.changes_anything()) return fail(Error::other("nothing to change"));
  if (networks) {
    if (networks->empty() || networks->size() > kMaxNetworks)
      return fail(Error::other(fmt::format("give 1 to {} networks ({} given)", kMaxNetworks, networks->size())));
    for (std::size_t i = 0; i < networks->size(); ++i) {
      const auto& n = (*networks)[i];
      if (auto r = n.check(); !r) return r;
      for (std::size_t j = 0; j < i; ++j)
        if ((*networks)[j].ssid == n.ssid) return fail(Error::other(fmt::format("network {} is listed twice", quoted(n.ssid))));
    }
  }
  if (add) {
    if (auto r = add->check(); !r) return r;
  }
  if (forget && forget->empty()) return fail(Error::other("say which network to forget"));
  return ap.check();
}

std::optional<std::vector<std::string>> network_names(const WifiPlan& plan) {
  if (!plan.networks) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& n : *plan.networks) out.push_back(n.ssid);
  return out;
}

bool reached_via_own_ap(const boost::asio::ip::address& module_ip) {
  return module_ip.is_v4() && module_ip.to_v4() == boost::asio::ip::make_address_v4("192.168.0.1");
}

}  // namespace omvela::wifi
