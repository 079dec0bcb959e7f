#pragma once
// What the `wifi` subcommands need from the outside world, gathered so tests can
// catch the output and stand in for discovery.
#include "client/src/lib/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace omvela::cli {

struct WifiEnv {
  // Whole lines for standard output.
  std::function<void(std::string_view)> print;
  // The IP of every unit that answers discovery within `listen`, each once, in
  // ascending order.
  std::function<boost::asio::awaitable<Outcome<std::vector<boost::asio::ip::address>>>(
      std::chrono::milliseconds listen)>
      discover;
  // How long `--all` listens for units.
  std::chrono::milliseconds discovery_listen{3000};

  // Standard output and the network's discovery.
  static WifiEnv standard();
};

}  // namespace omvela::cli
