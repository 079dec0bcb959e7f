// wifi_scan: the networks a unit's Wi-Fi module sees, strongest first, one per name.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "gui/src/commands/page_command_options.hpp"
#include "gui/src/records/wifi_views.hpp"
#include "client/src/xpico/scan.hpp"

namespace omvela::app {

namespace asio = boost::asio;

asio::awaitable<Answer> wifi_scan_with(CommandState state, Json args, WifiScanOptions options) {
  auto id = text_arg(args, "id", "wifi_scan");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto entry = state.m->unit(*id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  const auto wait = (*entry)->module_addr ? options.demo_wait : options.real_wait;
  auto client = state.m->module_client(**entry);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto seen = co_await xpico::scan_networks(*client, wait);
  if (!seen) co_return std::unexpected("scanning failed: " + to_string(seen.error()));
  // Named as they may be shown before one entry is kept a name.
  show_names(*seen, client->secrets());
  co_return Json(scan_entries(std::move(*seen)));
}

asio::awaitable<Answer> wifi_scan(CommandState state, Json args) {
  co_return co_await wifi_scan_with(std::move(state), std::move(args), {});
}

}  // namespace omvela::app
