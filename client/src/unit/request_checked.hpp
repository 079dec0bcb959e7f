#pragma once
// A command held to the unit's answer. The unit answers a setting with the value it now
// has, and its answers carry no request id: an answer that reports another value than
// the one asked for (a unit that kept its old value, or an answer meant for an earlier
// command) is no success, and the error says what the unit reports.
#include "client/src/session/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace omvela::unit {

// What `answer` reports when it is not the value `sent` asked for ("the unit reports
// mute on"); nothing when it agrees, or when it says nothing about that value.
std::optional<std::string> reported_otherwise(const Command& sent, const UnitMessage& answer);

// Session::request, failing when the answer reports another value than the one asked for.
boost::asio::awaitable<Reply> request_checked(const Session& session, Command command);

}  // namespace omvela::unit
