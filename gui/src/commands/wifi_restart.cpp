// wifi_restart: restarts a unit's Wi-Fi module, whether or not the unit is online.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "client/src/xpico/restart.hpp"

namespace omvela::app {

namespace asio = boost::asio;

asio::awaitable<Answer> wifi_restart(CommandState state, Json args) {
  auto id = text_arg(args, "id", "wifi_restart");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto entry = state.m->unit(*id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  // The module client comes from the table entry and not from a live session, which is why no
  // control connection is needed here.
  auto client = state.m->module_client(**entry);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto done = co_await xpico::reboot_module(*client);
  if (!done) co_return std::unexpected("restarting the Wi-Fi module failed: " + to_string(done.error()));
  // A reboot call can succeed without being confirmed; that too is answered as an error, so null
  // reaches the page only after a confirmed restart.
  if (!done->confirmed) co_return std::unexpected(xpico::unconfirmed_text(*done));
  co_return Json(nullptr);
}

}  // namespace omvela::app
