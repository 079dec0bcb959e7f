#pragma once
// Quenzo mode on or off. The unit only knows a toggle, and it restarts on every
// change: the mode is read first and a unit already where it should be is left alone.
#include "client/src/lib/error.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace omvela::unit {

enum class QuenzoChange : std::uint8_t {
  AlreadySet,  // nothing sent
  Toggled,     // the unit is restarting
};

boost::asio::awaitable<Result<QuenzoChange>> set_quenzo(const Session& session, bool on);

}  // namespace omvela::unit
