#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_status(CommandContext&, const StatusArgs&) { co_return fail(Failure("status is not built yet")); }

}  // namespace omvela::cli
