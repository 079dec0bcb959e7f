#pragma once
// The power switches of a simulator's units. A unit switched off is as one unplugged:
// its open control connections end, and every connection it takes afterwards is closed
// at once, until it is switched on again. The session of an app or a console then meets
// a unit that stopped answering, for as long as it stays off, whatever it does meanwhile.
// The demo's module web servers carry their unit's switch (simweb/server.hpp).
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace omvela::sim {

class PowerSwitches {
 public:
  explicit PowerSwitches(std::size_t units) : units_(units) {}

  // Switches unit `index` on or off; off shuts down every control socket it has open.
  void set(std::size_t index, bool on);
  bool on(std::size_t index) const;

  // A control connection of unit `index` begins with its socket `fd`: false when the
  // unit is off, and the connection then ends at once. Otherwise the socket is shut
  // down when the unit is switched off, until `closing` says it is about to be closed.
  bool opening(std::size_t index, int fd);
  void closing(std::size_t index, int fd);

 private:
  struct Unit {
    bool on = true;
    std::vector<int> open;
  };
  mutable std::mutex mutex_;
  std::vector<Unit> units_;
};

using SharedPower = std::shared_ptr<PowerSwitches>;

}  // namespace omvela::sim
