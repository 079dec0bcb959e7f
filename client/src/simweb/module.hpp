#pragma once
// The state of one simulated Wi-Fi module and the records it answers with. Pure:
// the web server (simweb/server.hpp) reads the request and holds the lock; every
// route here builds its whole answer from a `SimModule` value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::sim {

// One saved network. Profiles are matched by `instance`, the name the import
// gave the WLAN Profile group that created it.
struct SimProfile {
  std::string instance;
  std::string network_name;
  std::string suite;
  std::string encryption;  // as imported ("CCMP", "TKIP", "CCMP TKIP"); empty when none was
  bool operator==(const SimProfile&) const = default;
};

// A network every simulated module sees around it.
struct SampleNetwork {
  std::string_view ssid;
  std::string_view bssid;
  std::uint32_t channel;
  std::int32_t rssi;
  std::string_view flags;
};

inline constexpr std::array<SampleNetwork, 3> kSampleNetworks{{
    {"Venue Wi-Fi", "02:00:00:00:01:01", 6, -48, "WPA2"},
    {"Office", "02:00:00:00:01:02", 11, -63, "WPA2"},
    {"Guest", "02:00:00:00:01:03", 1, -79, ""},
}};

// A real module keeps at most this many saved networks; further imports are dropped.
inline constexpr std::size_t kMaxProfiles = 4;

struct SimModule {
  std::optional<std::size_t> connected;  // index into kSampleNetworks
  std::string name;
  std::string sample = "ms";
  std::string ap_ssid;
  bool ap_guest = true;
  std::string ap_suite = "None";
  std::string ap_passphrase;
  std::vector<SimProfile> profiles;

  SimModule(std::string_view unit_name, std::string ap_name) : name(unit_name), ap_ssid(std::move(ap_name)) {}
};

// "&", "<", ">" and '"' as entities; the apostrophe stays.
std::string escape_xml_text(std::string_view text);

// The selectors of the form field optionalGroupList; empty selects every group.
std::vector<std::string> requested_groups(std::string_view body);
bool group_requested(const std::vector<std::string>& groups, std::string_view name,
                     std::optional<std::string_view> instance);

std::string module_status_xml(std::optional<std::size_t> connected, const std::vector<std::string>& groups);
std::string module_config_xml(const SimModule& module, const std::vector<std::string>& groups);
std::string unit_name_file(const SimModule& module);
std::string scan_results_xml();

// Reads a configuration record out of a (multipart) body and applies it. Anything
// that does not read as a record changes nothing: the module still says it worked.
void import_module_config(SimModule& module, std::string_view body);
// Takes the name and sample of a unit-name file; a file that does not read changes nothing.
void write_unit_name_file(SimModule& module, std::string_view body);
// A restart joins the first saved network that is in range.
void reconnect_module(SimModule& module);

// The answer body of one request, or nothing for a request the module does not serve.
std::optional<std::string> route_module_request(SimModule& module, std::string_view method, std::string_view path,
                                                std::string_view body);

}  // namespace omvela::sim
