// The demo system's commands: simulated units with simulated Wi-Fi modules on this
// computer, added to the table as demo units and removed again when it stops.
#include "gui/src/commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> start_demo(CommandState state, Json) {
  auto started = state.m->start_demo();
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return Json(nullptr);
}

boost::asio::awaitable<Answer> stop_demo(CommandState state, Json) {
  state.m->stop_demo();
  co_return Json(nullptr);
}

}  // namespace omvela::app
