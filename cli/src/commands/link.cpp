#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_link(CommandContext&, const LinkArgs&) { co_return fail(Failure("link is not built yet")); }

Flow run_unlink(CommandContext&, const UnlinkArgs&) { co_return fail(Failure("unlink is not built yet")); }

Flow run_linking_mode(CommandContext&, const LinkingModeArgs&) { co_return fail(Failure("linking-mode is not built yet")); }

}  // namespace omvela::cli
