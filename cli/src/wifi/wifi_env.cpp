/*
 * Supplies the real environment for the `wifi` commands: text goes to standard output, and
 * discovery runs the same search as `discover`, reduced to the addresses.
 */
#include "cli/src/wifi/wifi_env.hpp"

#include "cli/src/commands/discover.hpp"
#include "cli/src/print/output.hpp"

namespace omvela::cli {
namespace {

boost::asio::awaitable<Outcome<std::vector<boost::asio::ip::address>>> discover_network(
    std::chrono::milliseconds listen) {
  DiscoverArgs args;
  // DiscoverArgs counts in fractional seconds, so 1500 ms becomes 1.5 without rounding.
  args.time = std::chrono::duration<double>(listen).count();
  auto units = co_await discover_units(args);
  if (!units) co_return fail(units.error());
  std::vector<boost::asio::ip::address> ips;
  for (const auto& unit : *units) ips.push_back(unit.ip);
  co_return ips;
}

}  // namespace

WifiEnv WifiEnv::standard() {
  WifiEnv env;
  env.print = [](std::string_view text) { write_stdout(text); };
  env.discover = discover_network;
  return env;
}

}  // namespace omvela::cli
