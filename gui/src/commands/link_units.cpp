// link_units: receivers and repeaters linked to one transmitter, one result each.
#include "commands/args.hpp"
#include "commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> link_units(CommandState state, Json args) {
  auto tx = text_arg(args, "tx", "link_units");
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  auto receivers = texts_arg(args, "receivers", "link_units");
  if (!receivers) co_return std::unexpected(std::move(receivers.error()));
  co_return not_built("link_units");
}

}  // namespace omvela::app
