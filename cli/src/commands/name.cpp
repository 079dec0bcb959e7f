#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_name(CommandContext&, const NameArgs&) { co_return fail(Failure("name is not built yet")); }

}  // namespace omvela::cli
