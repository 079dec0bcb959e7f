#pragma once
// A unit's name as its Wi-Fi module keeps it, read within a limit: a module that is
// slow, absent or refuses the login costs that limit and gives no name. The error
// says why, for the caller's log; no caller fails over it.
#include "client/src/unit/login.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <string>

namespace omvela::unit {

struct NameReadOptions {
  // For the login and the name file together.
  std::chrono::milliseconds limit{3000};
};

boost::asio::awaitable<Result<std::string>> read_unit_name(const ModuleLogin& login, boost::asio::ip::address ip,
                                                           NameReadOptions options = {});

}  // namespace omvela::unit
