#pragma once
// What one page action sends to a unit. Most actions are one command; the delay is
// capped (and read back, as every SetDelay is), and the two modes the unit only knows
// as toggles (linking, Quenzo) are read first so a unit already in the wanted mode is
// left alone.
#include "client/src/lib/error.hpp"
#include "gui/src/page_args/action.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>

namespace omvela::app {

// The one command of an action that maps to exactly one (delay: its SetDelay, capped
// at the largest delay a unit stores rather than refused);
// nothing for linking mode and Quenzo, which read the unit first.
std::optional<Command> action_command(const Action& action);

// Sends the action's commands in order and waits for their replies; the first failure
// ends it, and what was sent before stays done.
boost::asio::awaitable<Result<void>> carry_out(const Session& session, const Action& action);

}  // namespace omvela::app
