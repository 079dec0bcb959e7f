#include "client/src/unit/quenzo.hpp"

namespace omvela::unit {

boost::asio::awaitable<Result<QuenzoChange>> set_quenzo(const Session& session, bool on) {
  if (auto ready = co_await session.request(CommandKind::GetReady); !ready) co_return fail(ready.error());
  const auto status = session.snapshot().status;
  const bool current = status && status->quenzo;
  if (current == on) co_return QuenzoChange::AlreadySet;
  if (auto toggled = co_await session.request(CommandKind::ToggleQuenzo); !toggled) co_return fail(toggled.error());
  co_return QuenzoChange::Toggled;
}

}  // namespace omvela::unit
