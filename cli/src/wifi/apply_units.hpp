#pragma once
// Carrying one Wi-Fi change to every selected unit, one unit after the other, with a
// block of lines per unit and one error at the end naming the units that failed.
#include "cli/src/commands/commands.hpp"
#include "client/src/wifi/plan.hpp"
#include "cli/src/wifi/wifi_env.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace omvela::cli {

// The warning for a unit reached through its own access point (192.168.0.1, any
// port) whose password the plan changes: this computer is about to lose it.
std::optional<std::string> own_ap_warning(std::string_view label, const boost::asio::ip::tcp::endpoint& unit,
                                          const omvela::wifi::WifiPlan& plan);

// What reading a write back told, for the end of its line: " (checked)" when every value
// it wrote reads back as written; else what was checked, what the module does not show,
// and that a passphrase cannot be read back.
std::string read_back_note(const omvela::xpico::ReadBack& read);

// What to print for a unit the plan was applied to; empty when nothing is worth saying.
std::string report_text(std::string_view label, const omvela::wifi::WifiPlan& plan,
                        const omvela::wifi::ApplyReport& report);

Flow apply_to_units(const XpicoArgs& xpico, const Units& units, const omvela::wifi::WifiPlan& plan,
                    const WifiEnv& env);

}  // namespace omvela::cli
