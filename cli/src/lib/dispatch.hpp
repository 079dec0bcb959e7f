#pragma once
// Runs the one subcommand of a parsed command line to its end.
#include "cli/src/lib/args.hpp"
#include "client/src/lib/error.hpp"

#include <boost/asio/awaitable.hpp>

namespace omvela::cli {

// Success, or the error of the command exactly as the command returned it.
boost::asio::awaitable<Outcome<void>> run_command(const Cli& cli);

}  // namespace omvela::cli
