// apply: one setting change or action on one unit, through its live session. The
// unit's answers reach the page through the unit's own "unit" events, not here.
#include "gui/src/commands/apply_action.hpp"
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> apply(CommandState state, Json args) {
  auto id = text_arg(args, "id", "apply");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto action = read_arg(args, "action", "apply", read_action);
  if (!action) co_return std::unexpected(std::move(action.error()));
  auto session = state.m->session(*id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (auto done = co_await carry_out(*session, *action); !done) co_return std::unexpected(to_string(done.error()));
  co_return Json(nullptr);
}

}  // namespace omvela::app
