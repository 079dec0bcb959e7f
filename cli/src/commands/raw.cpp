#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_raw(CommandContext&, const RawArgs&) { co_return fail(Failure("raw is not built yet")); }

}  // namespace omvela::cli
