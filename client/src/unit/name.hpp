#pragma once
// A unit's name as its Wi-Fi module keeps it, read within a limit: a module that is
// slow, absent or refuses the login costs that limit and gives no name, never an error.
#include "client/src/unit/login.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace omvela::unit {

struct NameReadOptions {
  // For the login and the name file together.
  std::chrono::milliseconds limit{3000};
};

boost::asio::awaitable<std::optional<std::string>> read_unit_name(const ModuleLogin& login,
                                                                  boost::asio::ip::address ip,
                                                                  NameReadOptions options = {});

}  // namespace omvela::unit
