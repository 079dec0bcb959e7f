#pragma once
// The module's live status and stored configuration, read from its XML exports.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/readback.hpp"

#include <boost/asio/awaitable.hpp>
#include <pugixml.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace omvela::xpico {

struct ApConfig {
  std::optional<std::string> ssid;
  std::optional<bool> guest;  // true: the name is broadcast
  std::optional<std::string> suite;
  std::optional<std::string> encryption;
  std::optional<std::string> mode;
  bool operator==(const ApConfig&) const = default;
};

struct WlanStatus {
  std::optional<std::string> state;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  bool operator==(const WlanStatus&) const = default;
};

struct ModuleStatus {
  std::vector<std::string> saved;
  std::optional<std::string> firmware;
  std::optional<std::string> ap_channel;
  ApConfig ap;
  WlanStatus wlan;
  bool operator==(const ModuleStatus&) const = default;
};

// One saved network as the module exports it: its name, made fit to show and as the
// module wrote it, and the values of its profile (network name, state, suite...). A
// passphrase shows at most as a marker ("Configured").
struct SavedProfile {
  std::string name;
  std::string instance;
  Exported values;
  bool operator==(const SavedProfile&) const = default;
};

enum class ApSecurity : std::uint8_t { Open, Secured, Unknown };

struct DeviceStatus {
  std::optional<std::string> firmware;
  std::optional<std::string> ap_channel;
};

// The export forms; sent as written (blanks, ';' and ':' not encoded).
inline constexpr std::string_view kDeviceStatusForm = "optionalGroupList=Device;Access Point:ap0";
inline constexpr std::string_view kWlanStatusForm = "optionalGroupList=WLAN:wlan0";
inline constexpr std::string_view kApConfigForm = "optionalGroupList=Access Point:ap0";
inline constexpr std::string_view kSavedNetworksForm = "optionalGroupList=WLAN Profile";

boost::asio::awaitable<Result<DeviceStatus>> read_device_status(const XpicoClient& client);
boost::asio::awaitable<Result<WlanStatus>> read_wlan_status(const XpicoClient& client);
boost::asio::awaitable<Result<ApConfig>> read_ap_config(const XpicoClient& client);
boost::asio::awaitable<Result<std::vector<std::string>>> read_saved_networks(const XpicoClient& client);
boost::asio::awaitable<Result<std::vector<SavedProfile>>> read_saved_profiles(const XpicoClient& client);
// The four reads at once; fails with the device, else the access-point, else the
// client-link error. A failed saved-networks read leaves `saved` empty.
boost::asio::awaitable<Result<ModuleStatus>> read_status(const XpicoClient& client);
// The access point's configuration record as exported: its values by item, for holding
// a write to it (see `compare_written`).
boost::asio::awaitable<Result<Exported>> read_ap_record(const XpicoClient& client);

// Record readers, separate from the requests.
WlanStatus wlan_status_from(const pugi::xml_document& doc);
ApConfig ap_config_from(const pugi::xml_document& doc);
// The values of the first "Access Point" group; none when the record has no such group.
Exported ap_record_from(const pugi::xml_document& doc);
std::vector<std::string> saved_networks_from(const pugi::xml_document& doc);
std::vector<SavedProfile> saved_profiles_from(const pugi::xml_document& doc);
// The names of saved profiles, in the module's order.
std::vector<std::string> profile_names(std::vector<SavedProfile> profiles);

// "Aug 12 2016 (09:30:00)" -> "Aug 12 2016".
std::string tidy_text(std::string_view text);
ApSecurity ap_security(const ApConfig& ap);
std::optional<std::string_view> connected_ssid(const ModuleStatus& status);

}  // namespace omvela::xpico
