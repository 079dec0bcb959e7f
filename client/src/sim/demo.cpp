/*
 * Starts the demo simulator under the slot's lock, then pairs each started unit with its spec by
 * position to give the table an address and a name.
 */
#include "client/src/sim/demo.hpp"

namespace omvela::sim {

std::expected<void, std::string> start_demo(DemoSlot& slot, DemoUnitTable& table,
                                            const boost::asio::any_io_executor& executor, const SimOptions& options) {
  std::lock_guard lock(slot.mutex_);
  if (slot.simulator_) return {};
  auto specs = demo_unit_specs();
  auto started = Simulator::start(executor, specs, options);
  if (!started) return std::unexpected("could not start the demo: " + to_string(started.error()));
  const auto& units = started->units();
  for (std::size_t i = 0; i < units.size() && i < specs.size(); ++i) {
    table.add(units[i].address, true, units[i].web, specs[i].name);
  }
  // The move comes last because units still refers into started.
  slot.simulator_.emplace(std::move(*started));
  return {};
}

}  // namespace omvela::sim
