// apply: one setting change or action on one unit, through its live session.
#include "commands/args.hpp"
#include "commands/command.hpp"
#include "page_args/action.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> apply(CommandState state, Json args) {
  auto id = text_arg(args, "id", "apply");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto action = read_arg(args, "action", "apply", read_action);
  if (!action) co_return std::unexpected(std::move(action.error()));
  co_return not_built("apply");
}

}  // namespace omvela::app
