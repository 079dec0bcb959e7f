#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_wifi(const XpicoArgs&, const WifiCommand&) { co_return fail(Failure("wifi is not built yet")); }

}  // namespace omvela::cli
