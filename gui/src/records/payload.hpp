#pragma once
// The page's records besides the unit view: a module's Wi-Fi state, one network of a
// scan, what a Wi-Fi plan did to one unit, whether one unit linked, and the updater's
// status. Each has one writer with its keys in the page's order and null for every
// absent value; no key is ever left out.
#include "gui/src/app/host.hpp"
#include "client/src/wifi/plan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace omvela::app {

// The most networks a module keeps.
inline constexpr std::uint64_t kMaxSavedNetworks = 4;

struct WifiView {
  std::optional<std::string> module_firmware;
  std::optional<std::string> ap_ssid;
  std::optional<std::string> ap_channel;  // as the module writes it
  std::optional<bool> ap_visible;
  std::optional<bool> ap_secured;
  std::optional<std::string> connected_to;
  std::vector<std::string> saved;
  std::uint64_t max_saved = kMaxSavedNetworks;
  bool via_own_ap = false;
  bool operator==(const WifiView&) const = default;
};

struct WifiScanEntry {
  std::string ssid;
  std::optional<std::uint32_t> channel;
  std::optional<std::int32_t> rssi;  // dBm
  bool secured = false;
  bool operator==(const WifiScanEntry&) const = default;
};

struct WifiOutcome {
  std::string id;
  std::optional<std::string> error;  // why the plan was not applied
  std::optional<std::vector<std::string>> saved;
  std::optional<std::string> leaving;
  bool ap_checked = false;
  bool disconnected = false;
  wifi::RestartOutcome::Kind restart = wifi::RestartOutcome::Kind::NotNeeded;
  std::optional<std::string> restart_error;  // a failed or unconfirmed restart's text
  bool operator==(const WifiOutcome&) const = default;
};

// The plan was applied to the unit; the outcome is the apply report.
WifiOutcome applied_outcome(std::string id, const wifi::ApplyReport& report);
// The plan could not be applied: nothing else is known.
WifiOutcome failed_outcome(std::string id, std::string error);

struct LinkResult {
  std::string id;
  bool linked = false;
  bool operator==(const LinkResult&) const = default;
};

enum class UpdatePhase : std::uint8_t { Idle, Checking, Current, Downloading, Ready, Failed };
std::string_view phase_word(UpdatePhase p);  // "idle", "checking", ...

struct UpdateView {
  std::string version;
  bool managed = false;
  UpdatePhase phase = UpdatePhase::Idle;
  std::int16_t percent = 0;
  std::optional<std::string> target;
  std::optional<std::string> ready;
  bool applies_on_exit = true;
  std::optional<std::string> error;
  bool operator==(const UpdateView&) const = default;
};

std::string_view restart_word(wifi::RestartOutcome::Kind k);  // "notNeeded", "needsManual", ...

void to_json(Json& j, const WifiView& v);
void to_json(Json& j, const WifiScanEntry& v);
void to_json(Json& j, const WifiOutcome& v);
void to_json(Json& j, const LinkResult& v);
void to_json(Json& j, const UpdateView& v);

}  // namespace omvela::app
