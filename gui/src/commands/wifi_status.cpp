// wifi_status: what a unit's Wi-Fi module holds, read whether or not the unit is online.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "gui/src/commands/wifi_status.hpp"
#include "gui/src/records/wifi_views.hpp"
#include "client/src/xpico/status.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace omvela::app {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Reads with the default options, which cap the whole read at 10,000 ms. read_wifi_status takes
// the options as a parameter, so a caller can set another limit.
asio::awaitable<Answer> wifi_status(CommandState state, Json args) {
  co_return co_await read_wifi_status(state, std::move(args), WifiStatusOptions{});
}

asio::awaitable<Answer> read_wifi_status(CommandState state, Json args, WifiStatusOptions options) {
  auto id = text_arg(args, "id", "wifi_status");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto entry = state.m->unit(*id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  auto client = state.m->module_client(**entry);
  if (!client) co_return std::unexpected(std::move(client.error()));
  asio::steady_timer limit(co_await asio::this_coro::executor, options.limit);
  // Races the read against the timer: the operator cancels the side that loses, and the variant's
  // index tells which one finished, 0 for the read and 1 for the timer. as_tuple makes the timer
  // hand back its error as a value instead of throwing it.
  auto read = co_await (xpico::read_status(*client) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (read.index() == 1) co_return std::unexpected(std::string("the Wi-Fi module did not answer"));
  auto& status = std::get<0>(read);
  // A read that beat the timer can still have failed, so its own result is checked before a view
  // is built from it.
  if (!status) co_return std::unexpected("reading the Wi-Fi settings failed: " + to_string(status.error()));
  co_return Json(shown_view(wifi_view(*status, via_own_ap((*entry)->addr, (*entry)->module_addr)), client->secrets()));
}

}  // namespace omvela::app
