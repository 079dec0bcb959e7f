#pragma once
// Applying one checked Wi-Fi plan to the modules of several units of the table: every
// module at once, but one apply at a time on any one module, so an id listed twice
// (or two ids reaching the same module) never has two imports racing on it.
#include "gui/src/manager/manager.hpp"
#include "gui/src/records/payload.hpp"
#include "client/src/wifi/plan.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace omvela::app {

// One unit's outcome; never fails: every problem is the outcome's error.
boost::asio::awaitable<WifiOutcome> apply_wifi_to_unit(std::shared_ptr<Manager> manager,
                                                       std::shared_ptr<UnitEntry> entry, wifi::WifiPlan plan);

// One outcome per entry, in the entries' order.
boost::asio::awaitable<std::vector<WifiOutcome>> apply_wifi_to_units(std::shared_ptr<Manager> manager,
                                                                     std::vector<std::shared_ptr<UnitEntry>> entries,
                                                                     const wifi::WifiPlan& plan);

// Where a unit's module is reached: the key that makes applies to one module take turns.
std::string module_key(const UnitEntry& entry, std::uint16_t real_port);

}  // namespace omvela::app
