#pragma once
// The `wifi` subcommands, with the outside world passed in.
#include "cli/src/commands/commands.hpp"
#include "cli/src/wifi/wifi_env.hpp"

namespace omvela::cli {

Flow run_wifi(const XpicoArgs& xpico, const WifiCommand& command, const WifiEnv& env);

}  // namespace omvela::cli
