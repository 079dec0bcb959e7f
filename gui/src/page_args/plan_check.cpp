/*
 * Turns the page's Wi-Fi input into a plan the Wi-Fi client can apply, or into the text of the
 * first refusal. Contradictory access point options are refused first, each network is then
 * converted and checked by itself, and the assembled plan is checked once more as a whole.
 */
#include "gui/src/page_args/wifi_plan_input.hpp"

#include "client/src/lib/text.hpp"

namespace omvela::app {

namespace {

// The page offers only open networks and WPA2 with CCMP, which every module supports.
Read<wifi::WifiNetwork> convert(const NetworkInput& in) {
  std::string name(trim_space(in.ssid));
  wifi::WifiNetwork n;
  // An open network drops any passphrase sent along with it.
  if (in.open) {
    n = wifi::WifiNetwork{std::move(name), {}, wifi::Security::None, wifi::Encryption::Ccmp};
  } else {
    if (in.passphrase.empty())
      return std::unexpected("\"" + name + "\" needs a password (or mark it as an open network)");
    n = wifi::WifiNetwork::wpa2(std::move(name), in.passphrase);
  }
  if (auto r = n.check(); !r) return std::unexpected(to_string(r.error()));
  return n;
}

}  // namespace

Read<wifi::WifiPlan> check_wifi_plan(const WifiPlanInput& input) {
  if (input.ap_open && input.ap_passphrase)
    return std::unexpected("choose either a new access point password or no password");
  wifi::WifiPlan plan;
  if (input.ap_passphrase)
    plan.ap.passphrase = wifi::ApPassphrase::set(*input.ap_passphrase);
  else if (input.ap_open)
    plan.ap.passphrase = wifi::ApPassphrase::open();
  if (input.ap_ssid) {
    auto name = trim_space(*input.ap_ssid);
    // A name of blanks only counts as not given.
    if (!name.empty()) plan.ap.ssid = std::string(name);
  }
  if (input.networks) {
    // Set before the loop so that an empty list arrives as present and empty, not as absent.
    plan.networks.emplace();
    for (const auto& in : *input.networks) {
      auto n = convert(in);
      if (!n) return std::unexpected(std::move(n.error()));
      plan.networks->push_back(std::move(*n));
    }
  }
  if (input.add) {
    auto n = convert(*input.add);
    if (!n) return std::unexpected(std::move(n.error()));
    plan.add = std::move(*n);
  }
  plan.forget = input.forget;
  plan.restart = input.restart;
  if (auto r = plan.check(); !r) return std::unexpected(to_string(r.error()));
  return plan;
}

}  // namespace omvela::app
