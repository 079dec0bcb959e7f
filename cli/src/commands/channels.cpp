#include "cli/src/commands/commands.hpp"
#include "cli/src/print/channel_text.hpp"
#include "client/src/session/session.hpp"

namespace omvela::cli {

Flow run_channels(CommandContext& ctx, const ChannelsArgs& args) {
  // A zone given on the command line wins: the unit is then not contacted at all.
  if (args.zone) {
    print_channels(to_zone(*args.zone));
    co_return Outcome<void>{};
  }
  if (!args.target) co_return fail(Failure("give a unit address or --zone"));
  UnitState state;
  {
    auto session = co_await connect_unit(ctx, *args.target);
    if (!session) co_return fail(session.error());
    if (auto ready = co_await session->request(CommandKind::GetReady); !ready) co_return fail(Failure(ready.error()));
    state = session->snapshot();
  }
  // Protocol 1 units report no zone.
  if (!state.status || !state.status->zone) co_return fail(Failure("this unit does not report a zone; pass --zone"));
  print_channels(*state.status->zone);
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
