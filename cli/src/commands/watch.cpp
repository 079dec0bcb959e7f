#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_watch(CommandContext&, const WatchArgs&) { co_return fail(Failure("watch is not built yet")); }

}  // namespace omvela::cli
