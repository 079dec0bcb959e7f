#include "commands/commands.hpp"

namespace omvela::cli {

Flow run_channels(CommandContext&, const ChannelsArgs&) { co_return fail(Failure("channels is not built yet")); }

}  // namespace omvela::cli
