/*
 * Turns what a module reports into the values shown to the user. `wifi_view` copies one status
 * into a view, and `shown_view` and `show_names` pass such texts through the secret filter when
 * there is one. `scan_entries` reduces a raw scan to one entry per network name. It compares names
 * as given, so two that the filter renders alike merge if `show_names` ran first.
 */
#include "gui/src/records/wifi_views.hpp"

#include "client/src/wifi/plan.hpp"
#include "client/src/lib/text.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace omvela::app {

namespace {

// The signal taken for a network the module reported without one.
constexpr std::int32_t kNoSignal = -200;

// Finds the marks anywhere in the text, ignoring ASCII case: "[wpa2-psk]" is raised to
// "[WPA2-PSK]", which holds WPA, so the result is true. Empty flags give false.
bool secured_flags(std::string_view flags) {
  std::string upper(flags);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view word : {"WPA", "WEP", "RSN"})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

bool via_own_ap(const boost::asio::ip::tcp::endpoint& addr,
                const std::optional<boost::asio::ip::tcp::endpoint>& module_addr) {
  return !module_addr && wifi::reached_via_own_ap(addr.address());
}

WifiView wifi_view(const xpico::ModuleStatus& status, bool via_own_ap) {
  WifiView v;
  v.module_firmware = status.firmware;
  v.ap_ssid = status.ap.ssid;
  v.ap_channel = status.ap_channel;
  v.ap_visible = status.ap.guest;
  switch (xpico::ap_security(status.ap)) {
    case xpico::ApSecurity::Unknown: break;
    case xpico::ApSecurity::Open: v.ap_secured = false; break;
    case xpico::ApSecurity::Secured: v.ap_secured = true; break;
  }
  if (auto ssid = xpico::connected_ssid(status)) v.connected_to = std::string(*ssid);
  v.saved = status.saved;
  v.max_saved = kMaxSavedNetworks;
  v.via_own_ap = via_own_ap;
  return v;
}

WifiView shown_view(WifiView view, const xpico::SecretFilter* secrets) {
  if (!secrets) return view;
  auto show = [&](std::optional<std::string>& text) {
    if (text) text = secrets->shown_name(*text);
  };
  show(view.module_firmware);
  show(view.ap_ssid);
  show(view.ap_channel);
  show(view.connected_to);
  for (auto& name : view.saved) name = secrets->shown_name(name);
  return view;
}

void show_names(std::vector<xpico::ScanResult>& results, const xpico::SecretFilter* secrets) {
  if (!secrets) return;
  for (auto& r : results) r.ssid = secrets->shown_name(r.ssid);
}

std::vector<WifiScanEntry> scan_entries(std::vector<xpico::ScanResult> results) {
  std::erase_if(results, [](const xpico::ScanResult& r) { return r.ssid.empty(); });
  std::stable_sort(results.begin(), results.end(), [](const xpico::ScanResult& a, const xpico::ScanResult& b) {
    return a.rssi.value_or(kNoSignal) > b.rssi.value_or(kNoSignal);
  });
  std::vector<WifiScanEntry> out;
  // Holds views into the strings of `results`, so the vector must not be reordered or changed from
  // here on; the sort has to come first.
  std::unordered_set<std::string_view> seen;
  for (const auto& r : results) {
    // The first entry of a name is its strongest: A at -70, B without a signal and A at -50 sort
    // as -50, -70, -200 and leave A at -50, then B, whose signal stays unset.
    if (!seen.insert(r.ssid).second) continue;
    out.push_back(WifiScanEntry{r.ssid, r.channel, r.rssi, secured_flags(r.flags)});
  }
  return out;
}

}  // namespace omvela::app
