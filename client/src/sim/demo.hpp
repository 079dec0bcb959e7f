#pragma once
// The app's demo system: the seven demo units started once and added to the app's
// unit table. The table itself belongs to the app; the demo only needs to add to it.
#include "client/src/sim/simulator.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::sim {

// What the demo needs of the app's unit manager.
class DemoUnitTable {
 public:
  virtual ~DemoUnitTable() = default;
  // Stores a unit unless its id (IP and port) is already there, starts its session
  // and returns the id. Never fails.
  virtual std::string add(const boost::asio::ip::tcp::endpoint& address, bool demo,
                          std::optional<boost::asio::ip::tcp::endpoint> module, std::string_view name) = 0;
};

// The running demo, if any. One per app.
class DemoSlot {
 public:
  bool running() const {
    std::lock_guard lock(mutex_);
    return simulator_.has_value();
  }
  // Stopping the demo: the caller drops what it takes, which stops the demo's
  // listeners, and removes the demo units from its table.
  std::optional<Simulator> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(simulator_, std::nullopt);
  }

 private:
  friend std::expected<void, std::string> start_demo(DemoSlot&, DemoUnitTable&, const boost::asio::any_io_executor&,
                                                     const SimOptions&);
  // Held for a whole start, so two starts never overlap. Starting waits on nothing:
  // every socket is bound at once.
  mutable std::mutex mutex_;
  std::optional<Simulator> simulator_;
};

// Starts the demo set and adds its units to the table, in order. A demo already
// running makes this do nothing. On failure nothing is added and the slot stays empty.
std::expected<void, std::string> start_demo(DemoSlot& slot, DemoUnitTable& table,
                                            const boost::asio::any_io_executor& executor,
                                            const SimOptions& options = {});

}  // namespace omvela::sim
