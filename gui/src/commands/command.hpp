#pragma once
// What every page command gets and gives: the managed state, the page's JSON
// arguments, and one answer (a JSON value, or the error text the page shows).
#include "gui/src/app/host.hpp"
#include "gui/src/manager/manager.hpp"
#include "gui/src/updater/updater.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace omvela::app {

// The state commands are handed: the manager under "m", the updater under "u", and
// the pool where the updater's blocking work runs (never on a worker).
struct CommandState {
  std::shared_ptr<Manager> m;
  std::shared_ptr<Updater> u;
  boost::asio::any_io_executor blocking;
};

// A command that answers at once from memory.
using InlineCommand = Answer (*)(CommandState& state, const Json& args);
// A command that waits on the network or on timers; runs as a task of its own.
using TaskCommand = boost::asio::awaitable<Answer> (*)(CommandState state, Json args);

// The answer of a command whose work is not built yet.
Answer not_built(std::string_view command);

// One file per command family; each holds the commands below.
Answer add_unit(CommandState& state, const Json& args);
Answer list_units(CommandState& state, const Json& args);
Answer remove_unit(CommandState& state, const Json& args);
Answer update_status(CommandState& state, const Json& args);

boost::asio::awaitable<Answer> apply(CommandState state, Json args);
boost::asio::awaitable<Answer> link_units(CommandState state, Json args);
boost::asio::awaitable<Answer> rename_unit(CommandState state, Json args);
boost::asio::awaitable<Answer> wifi_status(CommandState state, Json args);
boost::asio::awaitable<Answer> wifi_scan(CommandState state, Json args);
boost::asio::awaitable<Answer> wifi_apply(CommandState state, Json args);
boost::asio::awaitable<Answer> wifi_restart(CommandState state, Json args);
boost::asio::awaitable<Answer> start_demo(CommandState state, Json args);
boost::asio::awaitable<Answer> stop_demo(CommandState state, Json args);
boost::asio::awaitable<Answer> find_units(CommandState state, Json args);
boost::asio::awaitable<Answer> update_check(CommandState state, Json args);
boost::asio::awaitable<Answer> update_restart(CommandState state, Json args);

}  // namespace omvela::app
