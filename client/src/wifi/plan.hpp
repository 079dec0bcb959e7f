#pragma once
// A Wi-Fi plan: what to change in a unit's Wi-Fi module (its saved networks, one
// network to add or forget, its own access point) and what applying it did. The
// checks are pure and run before anything is sent to a module.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/readback.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::wifi {

inline constexpr std::size_t kMaxNetworks = 4;

enum class Security : std::uint8_t { None, Wpa, Wpa2 };
enum class Encryption : std::uint8_t { Ccmp, Tkip, Both };

// The module's own words: "None", "WPA", "WPA2"; "CCMP", "TKIP", "CCMP TKIP".
std::string_view suite_text(Security s);
std::string_view encryption_text(Encryption e);

struct WifiNetwork {
  std::string ssid;
  std::string passphrase;  // not used when the security is None
  Security security = Security::Wpa2;
  Encryption encryption = Encryption::Ccmp;

  static WifiNetwork wpa2(std::string ssid, std::string passphrase) {
    return WifiNetwork{std::move(ssid), std::move(passphrase), Security::Wpa2, Encryption::Ccmp};
  }
  Result<void> check() const;
  bool operator==(const WifiNetwork&) const = default;
};

// What to do with the access point's passphrase.
struct ApPassphrase {
  enum class Kind : std::uint8_t { Unchanged, Open, Set };
  Kind kind = Kind::Unchanged;
  std::string text;  // Set only

  static ApPassphrase unchanged() { return {}; }
  static ApPassphrase open() { return {Kind::Open, {}}; }
  static ApPassphrase set(std::string text) { return {Kind::Set, std::move(text)}; }
  bool operator==(const ApPassphrase&) const = default;
};

struct ApSettings {
  std::optional<std::string> ssid;  // a new name
  ApPassphrase passphrase;

  bool changes_anything() const { return ssid || passphrase.kind != ApPassphrase::Kind::Unchanged; }
  Result<void> check() const;
  bool operator==(const ApSettings&) const = default;
};

struct WifiPlan {
  std::optional<std::vector<WifiNetwork>> networks;  // replaces every saved network
  std::optional<WifiNetwork> add;
  std::optional<std::string> forget;
  ApSettings ap;
  bool restart = false;  // restart the module after a network change

  bool changes_networks() const { return networks || add || forget; }
  Result<void> check() const;
  bool operator==(const WifiPlan&) const = default;
};

// A passphrase of 8 to 63 printable ASCII bytes passes; otherwise the message.
std::optional<std::string> check_passphrase(std::string_view passphrase);

// The names of the plan's network list, when it has one.
std::optional<std::vector<std::string>> network_names(const WifiPlan& plan);

// A unit's module at 192.168.0.1 is reached through the unit's own access point.
bool reached_via_own_ap(const boost::asio::ip::address& module_ip);

struct RestartOutcome {
  // Unconfirmed: the module took the request but its answer did not say it restarts.
  enum class Kind : std::uint8_t { NotNeeded, Restarted, Skipped, NeedsManual, Failed, Unconfirmed };
  Kind kind = Kind::NotNeeded;
  // Failed: the restart error's text; Unconfirmed: what the module answered instead
  // (`unconfirmed_text`).
  std::string message;
  bool operator==(const RestartOutcome&) const = default;
};

// What reading one written network back told.
struct NetworkReadBack {
  std::string ssid;
  xpico::ReadBack read;
  bool operator==(const NetworkReadBack&) const = default;
};

struct ApplyReport {
  std::optional<std::vector<std::string>> saved;  // the saved networks as last read back
  std::optional<std::string> leaving;              // the network the unit leaves on restart
  RestartOutcome restart;
  // The access-point change was read back whole and matched: every value it wrote shows
  // as written (never so for a new passphrase, which no module shows).
  bool ap_checked = false;
  // The access point we reach the unit by was sent a new passphrase, and the link was cut
  // after the change went out, as the module takes it at once: nothing could be read back.
  bool disconnected = false;
  std::vector<NetworkReadBack> networks_read;  // each network written, in the plan's order
  std::optional<xpico::ReadBack> ap_read;      // the access point change, when it was read back
  bool operator==(const ApplyReport&) const = default;
};

}  // namespace omvela::wifi
