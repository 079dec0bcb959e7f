// find_units: a discovery run for a few seconds; every unit that answers is added.
#include "commands/args.hpp"
#include "commands/command.hpp"

namespace omvela::app {

boost::asio::awaitable<Answer> find_units(CommandState state, Json args) {
  auto seconds = number_arg(args, "seconds", "find_units");
  if (!seconds) co_return std::unexpected(std::move(seconds.error()));
  co_return not_built("find_units");
}

}  // namespace omvela::app
