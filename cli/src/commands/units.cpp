#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_identify(CommandContext&, const IdentifyArgs&) { co_return fail(Failure("identify is not built yet")); }

Flow run_reboot(CommandContext&, const RebootArgs&) { co_return fail(Failure("reboot is not built yet")); }

Flow run_quenzo(CommandContext&, const QuenzoArgs&) { co_return fail(Failure("quenzo is not built yet")); }

}  // namespace omvela::cli
