#pragma once
// The units of one simulator behind one lock, shared by every task of it, and the
// broadcast that carries what a unit says on its own to each of its connections.
#include "client/src/lib/async/broadcast.hpp"
#include "client/src/sim/unit.hpp"
#include "client/src/wire/codec.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace omvela::sim {

struct UnitList {
  explicit UnitList(std::vector<SimUnit> u) : units(std::move(u)) {}
  // Held only for short sections that never wait on I/O or timers.
  std::mutex mutex;
  std::vector<SimUnit> units;
};
using SharedUnits = std::shared_ptr<UnitList>;
using SimEvents = async::BroadcastSender<SimEvent>;

// Capacity of the event broadcast: a connection further behind loses the oldest.
inline constexpr std::size_t kEventCapacity = 64;

struct HandledCommand {
  std::vector<UnitMessage> answers;
  bool restart = false;
  bool start_linking = false;  // the caller starts a link pass (spawn_link_pass)
};

// Decodes one 5-byte frame and applies it to unit `index`, publishing what other
// connections must hear while the lock is held, so pushes keep the order of changes.
HandledCommand handle_command(UnitList& list, std::size_t index, const CommandFrame& frame, const SimEvents& events,
                              bool& auto_signal);

// After `delay`, links the units waiting in linking mode once. Nobody waits for it.
void spawn_link_pass(const boost::asio::any_io_executor& executor, SharedUnits list, SimEvents events,
                     std::chrono::milliseconds delay);

}  // namespace omvela::sim
