// wifi_apply: one Wi-Fi plan applied to several units at once, one outcome per id.
#include "commands/args.hpp"
#include "commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> wifi_apply(CommandState state, Json args) {
  auto ids = read_texts(args, "ids", "wifi_apply");
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto plan = arg_value(args, "plan", "wifi_apply");
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  co_return not_built("wifi_apply");
}

}  // namespace omvela::app
