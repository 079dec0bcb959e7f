#pragma once
// The Wi-Fi change the page sends with `wifi_apply`, read strictly (unknown keys are
// refused: a misspelt key would otherwise silently change nothing), and its check,
// which turns it into the Wi-Fi client's plan before any unit is touched.
#include "page_args/refusal.hpp"
#include "client/src/wifi/plan.hpp"

#include <optional>
#include <string>
#include <vector>

namespace omvela::app {

struct NetworkInput {
  std::string ssid;
  std::string passphrase;  // absent: empty
  bool open = false;
  bool operator==(const NetworkInput&) const = default;
};

struct WifiPlanInput {
  std::optional<std::vector<NetworkInput>> networks;  // replaces every saved network
  std::optional<NetworkInput> add;
  std::optional<std::string> forget;
  std::optional<std::string> ap_passphrase;
  bool ap_open = false;
  std::optional<std::string> ap_ssid;
  bool restart = true;
  bool operator==(const WifiPlanInput&) const = default;
};

Read<NetworkInput> read_network_input(const Json& v);
Read<WifiPlanInput> read_wifi_plan_input(const Json& v);

// The plan to apply, or the message that refuses it (the Wi-Fi client's own check
// messages included, unchanged).
Read<wifi::WifiPlan> check_wifi_plan(const WifiPlanInput& input);

}  // namespace omvela::app
