// wifi_restart: restarts a unit's Wi-Fi module.
#include "commands/args.hpp"
#include "commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> wifi_restart(CommandState state, Json args) {
  auto id = text_arg(args, "id", "wifi_restart");
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return not_built("wifi_restart");
}

}  // namespace omvela::app
