// apply: one setting change or action on one unit, through its live session.
#include "commands/args.hpp"
#include "commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> apply(CommandState state, Json args) {
  auto id = read_text(args, "id", "apply");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto action = arg_value(args, "action", "apply");
  if (!action) co_return std::unexpected(std::move(action.error()));
  co_return not_built("apply");
}

}  // namespace omvela::app
