#pragma once
// The body of every subcommand. Each returns success or the first error it met,
// unchanged; results go to standard output, whole lines at a time.
#include "cli/src/lib/args.hpp"
#include "cli/src/lib/context.hpp"
#include "client/src/lib/error.hpp"

#include <boost/asio/awaitable.hpp>

namespace omvela::cli {

using Flow = boost::asio::awaitable<Outcome<void>>;

Flow run_discover(CommandContext& ctx, const DiscoverArgs& args);
Flow run_status(CommandContext& ctx, const StatusArgs& args);
Flow run_watch(CommandContext& ctx, const WatchArgs& args);
Flow run_set(CommandContext& ctx, const SetArgs& args);
Flow run_identify(CommandContext& ctx, const IdentifyArgs& args);
Flow run_link(CommandContext& ctx, const LinkArgs& args);
Flow run_unlink(CommandContext& ctx, const UnlinkArgs& args);
Flow run_linking_mode(CommandContext& ctx, const LinkingModeArgs& args);
Flow run_quenzo(CommandContext& ctx, const QuenzoArgs& args);
Flow run_reboot(CommandContext& ctx, const RebootArgs& args);
Flow run_channels(CommandContext& ctx, const ChannelsArgs& args);
Flow run_name(CommandContext& ctx, const NameArgs& args);
Flow run_raw(CommandContext& ctx, const RawArgs& args);
Flow run_sim(CommandContext& ctx, const SimArgs& args);

// The Wi-Fi subcommands work on modules only: they need the login, not the context.
Flow run_wifi(const XpicoArgs& xpico, const WifiCommand& command);

}  // namespace omvela::cli
