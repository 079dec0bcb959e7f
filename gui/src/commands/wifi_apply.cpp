// wifi_apply: one Wi-Fi plan applied to several units at once, one outcome per id.
#include "commands/args.hpp"
#include "commands/command.hpp"
#include "page_args/wifi_plan_input.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> wifi_apply(CommandState state, Json args) {
  auto ids = texts_arg(args, "ids", "wifi_apply");
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto plan = read_arg(args, "plan", "wifi_apply", read_wifi_plan_input);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  co_return not_built("wifi_apply");
}

}  // namespace omvela::app
