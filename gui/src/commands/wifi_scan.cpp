// wifi_scan: the networks a unit's Wi-Fi module sees, strongest first.
#include "commands/args.hpp"
#include "commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> wifi_scan(CommandState state, Json args) {
  auto id = text_arg(args, "id", "wifi_scan");
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return not_built("wifi_scan");
}

}  // namespace omvela::app
