#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_sim(CommandContext&, const SimArgs&) { co_return fail(Failure("sim is not built yet")); }

}  // namespace omvela::cli
