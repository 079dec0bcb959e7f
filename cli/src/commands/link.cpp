/*
 * Drives linking, unlinking and linking mode through sessions opened on the named units. Each flow
 * connects, makes its requests, and prints the link state or result it got back. The first error
 * ends a flow, and whatever was done to units before that point stays done.
 */
#include "cli/src/commands/commands.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/link/link.hpp"
#include "cli/src/print/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace omvela::cli {
namespace {

// A century: far past any useful wait, and still a deadline the clock can hold.
constexpr std::uint64_t kLongestLinkWait = 100ull * 365 * 24 * 3600;

}  // namespace

Flow run_link(CommandContext& ctx, const LinkArgs& args) {
  auto tx = co_await connect_unit(ctx, args.tx);
  if (!tx) co_return fail(tx.error());
  std::vector<Session> receivers;
  receivers.reserve(args.receivers.size());
  // Receivers are connected one after another, and all must answer before linking starts: one that
  // cannot be reached ends the command with nothing linked.
  for (const std::string& target : args.receivers) {
    auto rx = co_await connect_unit(ctx, target);
    if (!rx) co_return fail(rx.error());
    receivers.push_back(std::move(*rx));
  }
  // Printed before the receivers are moved into the linking call, since their count can't be
  // relied on afterwards.
  write_stdout(fmt::format("Linking {} unit(s) to {} ...\n", receivers.size(), endpoint_text(tx->addr())));

  // The cap is applied to the unsigned count before it becomes a signed duration. It comes to
  // 3,153,600,000 s, about 3.15e18 ns, which fits a 64-bit nanosecond clock; an uncapped 2^64 - 1
  // would not.
  const auto limit = std::chrono::seconds(std::min(args.timeout, kLongestLinkWait));
  auto links = co_await link_to_transmitter(*tx, std::move(receivers), limit);
  if (!links) co_return fail(Failure(links.error()));
  std::string lines;
  std::size_t failed = 0;
  for (const ReceiverLink& link : *links) {
    lines += fmt::format("  {}: {}\n", endpoint_text(link.address), link.linked ? "linked" : "FAILED");
    if (!link.linked) ++failed;
  }
  // Every receiver's line goes out before the failure is returned. With three receivers and one
  // refusal, three lines appear and then the error "1 unit(s) did not link".
  write_stdout(lines);
  if (failed > 0) co_return fail(Failure(fmt::format("{} unit(s) did not link", failed)));
  co_return Outcome<void>{};
}

Flow run_unlink(CommandContext& ctx, const UnlinkArgs& args) {
  // Units are handled strictly in turn, so a failure leaves the earlier ones unlinked and the
  // later ones never contacted.
  for (const std::string& target : args.targets) {
    auto session = co_await connect_unit(ctx, target);
    if (!session) co_return fail(session.error());
    if (auto done = co_await session->request(CommandKind::Unlink); !done) co_return fail(Failure(done.error()));
    // The unit's answer only updates a status the session already holds; a unit that
    // has sent none yet is reported by what was asked of it.
    const auto status = session->snapshot().status;
    write_stdout(fmt::format("{}: {}\n", endpoint_text(session->addr()), status ? to_string(status->link) : "unlinked"));
  }
  co_return Outcome<void>{};
}

Flow run_linking_mode(CommandContext& ctx, const LinkingModeArgs& args) {
  auto session = co_await connect_unit(ctx, args.target);
  if (!session) co_return fail(session.error());
  if (auto set = co_await set_linking_mode(*session, to_bool(args.state)); !set) co_return fail(Failure(set.error()));
  // Asking for the status after the mode change makes the printed link state the unit's own report
  // and not an echo of the argument.
  if (auto ready = co_await session->request(CommandKind::GetReady); !ready) co_return fail(Failure(ready.error()));
  const auto status = session->snapshot().status;
  write_stdout(fmt::format("{}: {}\n", endpoint_text(session->addr()), status ? to_string(status->link) : ""));
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
