#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_set(CommandContext&, const SetArgs&) { co_return fail(Failure("set is not built yet")); }

}  // namespace omvela::cli
