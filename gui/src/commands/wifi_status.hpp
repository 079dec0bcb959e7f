#pragma once
// wifi_status reads a unit's Wi-Fi module under one overall limit: a module whose
// every answer comes within its own request time-out can still take too long in all.
#include "gui/src/commands/command.hpp"

#include <chrono>

namespace omvela::app {

struct WifiStatusOptions {
  std::chrono::milliseconds limit{10000};
};

boost::asio::awaitable<Answer> read_wifi_status(CommandState state, Json args, WifiStatusOptions options);

}  // namespace omvela::app
