// The updater's commands. The updater is not part of the backend yet.
#include "commands/command.hpp"

namespace omvela::app {

Answer update_status(CommandState&, const Json&) { return not_built("update_status"); }

boost::asio::awaitable<Answer> update_check(CommandState, Json) { co_return not_built("update_check"); }

boost::asio::awaitable<Answer> update_restart(CommandState, Json) { co_return not_built("update_restart"); }

}  // namespace omvela::app
