#pragma once
// A command held to the unit's answer. The unit answers a setting with the value it now
// has, and its answers carry no request id: an answer that reports another value than
// the one asked for (a unit that kept its old value, or an answer meant for an earlier
// command) is no success, and the error says what the unit reports.
#include "client/src/session/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace omvela::unit {

// What `answer` reports when it is not the value `sent` asked for ("the unit reports
// mute on"); nothing when it agrees, or when it says nothing about that value. A delay
// is held to what the unit stores of it (`delay_stored`), whether the answer is a delay
// message or a status record that carries the delay.
std::optional<std::string> reported_otherwise(const Command& sent, const UnitMessage& answer);

// The sample count a unit keeps when SetDelay asks for `asked`: no more than its
// longest delay.
std::uint32_t delay_stored(std::uint32_t asked);

// Session::request, failing when the answer reports another value than the one asked
// for. SetDelay is followed by GetDelay, whose answer is held to the request as well.
boost::asio::awaitable<Reply> request_checked(const Session& session, Command command);

}  // namespace omvela::unit
