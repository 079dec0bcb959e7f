/*
 * Picks the coroutine that carries out the command held in a parsed command line and awaits it to
 * its end. The context made from the command line is a local of the awaiting coroutine, so it
 * outlives the flow that refers to it.
 */
#include "cli/src/lib/dispatch.hpp"

#include "cli/src/commands/commands.hpp"

namespace omvela::cli {
namespace {

// Joins the lambdas into one callable whose overloads are told apart by argument type. It has no
// catch-all, so a command type that no handler accepts stops the build.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

boost::asio::awaitable<Outcome<void>> run_command(const Cli& cli) {
  CommandContext ctx = CommandContext::from(cli);
  // Flows take their arguments by reference and run after this call returns them:
  // everything they refer to lives in this frame.
  const XpicoArgs xpico = ctx.xpico();
  // The visit only produces the awaitable of the chosen flow; awaiting it here keeps ctx and xpico
  // alive meanwhile.
  co_return co_await std::visit(
      Overloaded{
          [&](const DiscoverArgs& a) { return run_discover(ctx, a); },
          [&](const StatusArgs& a) { return run_status(ctx, a); },
          [&](const WatchArgs& a) { return run_watch(ctx, a); },
          [&](const SetArgs& a) { return run_set(ctx, a); },
          [&](const IdentifyArgs& a) { return run_identify(ctx, a); },
          [&](const LinkArgs& a) { return run_link(ctx, a); },
          [&](const UnlinkArgs& a) { return run_unlink(ctx, a); },
          [&](const LinkingModeArgs& a) { return run_linking_mode(ctx, a); },
          [&](const QuenzoArgs& a) { return run_quenzo(ctx, a); },
          [&](const RebootArgs& a) { return run_reboot(ctx, a); },
          [&](const ChannelsArgs& a) { return run_channels(ctx, a); },
          [&](const NameArgs& a) { return run_name(ctx, a); },
          [&](const WifiArgs& a) { return run_wifi(xpico, a.command); },
          [&](const RawArgs& a) { return run_raw(ctx, a); },
          [&](const SimArgs& a) { return run_sim(ctx, a); },
      },
      cli.command);
}

}  // namespace omvela::cli
