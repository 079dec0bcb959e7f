#include "gui/src/commands/apply_action.hpp"

#include "client/src/link/link.hpp"
#include "client/src/unit/quenzo.hpp"
#include "client/src/unit/request_checked.hpp"
#include "client/src/unit/setting.hpp"

#include <algorithm>

namespace omvela::app {

namespace asio = boost::asio;

std::optional<Command> action_command(const Action& a) {
  using K = ActionKind;
  switch (a.kind) {
    case K::Channel: return Command::set_channel(static_cast<std::uint8_t>(a.number));
    case K::Tpc: return Command::set_tpc(static_cast<std::int8_t>(a.number));
    case K::Delay:
      return Command::set_delay(static_cast<std::uint32_t>(std::min<std::int64_t>(a.number, unit::kMaxDelaySamples)));
    case K::DelayActive: return Command::set_delay_active(a.on);
    case K::Mute: return Command::mute(a.on);
    // Codes past the named regions go out unchanged: the unit knows regions we don't.
    case K::Zone: return Command::set_zone(Zone::from_code(static_cast<std::uint8_t>(a.number)));
    case K::RxAttenuator: return Command::set_rx_attenuator(a.on);
    case K::AutoReboot: return Command::set_auto_reboot(a.on);
    case K::Identify: return Command(CommandKind::Identify);
    case K::Unlink: return Command(CommandKind::Unlink);
    case K::Reboot: return Command(CommandKind::Reboot);
    case K::LinkingMode:
    case K::Quenzo: return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// A setting whose answer reports another value than the one asked for fails; a delay
// is read back, so the page also gets the delay the unit really has.
asio::awaitable<Result<void>> send(const Session& session, Command command) {
  auto reply = co_await unit::request_checked(session, command);
  if (!reply) co_return fail(reply.error());
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> carry_out(const Session& session, const Action& action) {
  switch (action.kind) {
    case ActionKind::LinkingMode: co_return co_await set_linking_mode(session, action.on);
    case ActionKind::Quenzo: {
      // The unit restarts on every toggle: the library reads the mode first.
      auto changed = co_await unit::set_quenzo(session, action.on);
      if (!changed) co_return fail(changed.error());
      co_return Result<void>{};
    }
    default: co_return co_await send(session, *action_command(action));
  }
}

}  // namespace omvela::app
