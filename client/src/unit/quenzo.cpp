#include "client/src/unit/quenzo.hpp"

#include <fmt/format.h>

namespace omvela::unit {

boost::asio::awaitable<Result<QuenzoChange>> set_quenzo(const Session& session, bool on) {
  if (auto ready = co_await session.request(CommandKind::GetReady); !ready) co_return fail(ready.error());
  const auto status = session.snapshot().status;
  const bool current = status && status->quenzo;
  if (current == on) co_return QuenzoChange::AlreadySet;
  auto toggled = co_await session.request(CommandKind::ToggleQuenzo);
  if (!toggled) co_return fail(toggled.error());
  // A unit that takes the toggle answers with its status in the new mode before it
  // restarts, or restarts before it answers. One that answers in the old mode did not
  // take it, and does not restart.
  if (auto* answer = *toggled ? std::get_if<msg::Ready>(&**toggled) : nullptr; answer && answer->status.quenzo != on) {
    co_return fail(Error::other(fmt::format("the unit reports Quenzo mode {}", answer->status.quenzo ? "on" : "off")));
  }
  co_return QuenzoChange::Toggled;
}

}  // namespace omvela::unit
