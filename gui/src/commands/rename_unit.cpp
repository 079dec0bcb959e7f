// rename_unit: a new name written to the unit-name file on the unit's Wi-Fi module.
#include "commands/args.hpp"
#include "commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> rename_unit(CommandState state, Json args) {
  auto id = text_arg(args, "id", "rename_unit");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto name = text_arg(args, "name", "rename_unit");
  if (!name) co_return std::unexpected(std::move(name.error()));
  co_return not_built("rename_unit");
}

}  // namespace omvela::app
