#pragma once
// The `wifi` subcommands, with the outside world passed in.
#include "commands/commands.hpp"
#include "wifi/wifi_env.hpp"

namespace omvela::cli {

Flow run_wifi(const XpicoArgs& xpico, const WifiCommand& command, const WifiEnv& env);

}  // namespace omvela::cli
