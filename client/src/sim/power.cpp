#include "client/src/sim/power.hpp"

#include "client/src/lib/log.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace omvela::sim {

void PowerSwitches::set(std::size_t index, bool on) {
  std::lock_guard lock(mutex_);
  auto& unit = units_.at(index);
  if (unit.on == on) return;
  unit.on = on;
  log::info("omvela_client::sim", "sim unit {}: switched {}", index, on ? "on" : "off");
  if (on) return;
  // The connection's own loop sees the end of its stream and closes the socket; the
  // descriptor stays registered until then, so it is never one reused elsewhere.
  for (int fd : unit.open) ::shutdown(fd, SHUT_RDWR);
}

bool PowerSwitches::on(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return units_.at(index).on;
}

bool PowerSwitches::opening(std::size_t index, int fd) {
  std::lock_guard lock(mutex_);
  auto& unit = units_.at(index);
  if (!unit.on) return false;
  unit.open.push_back(fd);
  return true;
}

void PowerSwitches::closing(std::size_t index, int fd) {
  std::lock_guard lock(mutex_);
  std::erase(units_.at(index).open, fd);
}

}  // namespace omvela::sim
