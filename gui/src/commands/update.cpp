// The updater's commands: the status from memory; checks and restarts on the
// blocking pool, since they wait on the feed, the disk and the update framework.
#include "gui/src/commands/command.hpp"
#include "gui/src/updater/update_jobs.hpp"

namespace omvela::app {

Answer update_status(CommandState& state, const Json&) { return Json(state.u->status()); }

boost::asio::awaitable<Answer> update_check(CommandState state, Json) {
  co_return co_await run_update_check(state.u, state.blocking);
}

boost::asio::awaitable<Answer> update_restart(CommandState state, Json) {
  co_return co_await run_update_restart(state.u, state.blocking);
}

}  // namespace omvela::app
