// link_units: links receivers and repeaters to one transmitter on the live sessions of
// the unit table, with the linking routine the console's `link` runs too.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "gui/src/commands/page_command_options.hpp"
#include "gui/src/records/payload.hpp"

namespace omvela::app {

namespace asio = boost::asio;

asio::awaitable<Answer> link_units_with(CommandState state, Json args, LinkUnitsOptions options) {
  auto tx_id = text_arg(args, "tx", "link_units");
  if (!tx_id) co_return std::unexpected(std::move(tx_id.error()));
  auto rx_ids = texts_arg(args, "receivers", "link_units");
  if (!rx_ids) co_return std::unexpected(std::move(rx_ids.error()));
  // Every unit is looked up before anything is sent: an unknown or offline one ends
  // the call with no unit switched.
  auto tx = state.m->session(*tx_id);
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  std::vector<Session> receivers;
  receivers.reserve(rx_ids->size());
  for (const auto& id : *rx_ids) {
    auto rx = state.m->session(id);
    if (!rx) co_return std::unexpected(std::move(rx.error()));
    receivers.push_back(std::move(*rx));
  }
  auto links = co_await link_to_transmitter(std::move(*tx), std::move(receivers), options.limit, options.link);
  if (!links) co_return std::unexpected(to_string(links.error()));
  std::vector<LinkResult> results;
  results.reserve(links->size());
  for (const auto& l : link_results(*links)) results.push_back(LinkResult{l.id, l.linked});
  co_return Json(results);
}

asio::awaitable<Answer> link_units(CommandState state, Json args) {
  co_return co_await link_units_with(std::move(state), std::move(args), {});
}

}  // namespace omvela::app
