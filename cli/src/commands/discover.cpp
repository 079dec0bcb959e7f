#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_discover(CommandContext&, const DiscoverArgs&) { co_return fail(Failure("discover is not built yet")); }

}  // namespace omvela::cli
