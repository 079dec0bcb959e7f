#pragma once
// The login a unit's Wi-Fi module is reached with: user, password and HTTP port. The
// password comes from the user when given, else from OMVELA_XPICO_PASSWORD, else the
// modules' factory password (a build setting).
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::unit {

// The variable whose value replaces the factory password.
inline constexpr std::string_view kXpicoPasswordEnv = "OMVELA_XPICO_PASSWORD";

struct ModuleLogin {
  std::string xpico_user = std::string(xpico::kDefaultUser);
  std::string xpico_password;
  std::uint16_t http_port = 80;
  // What the run has learned of its modules' logins, shared by every client made from
  // this login and its copies. Without it each client learns for itself alone.
  std::shared_ptr<xpico::LoginMemory> memory = nullptr;
};

// The password to use: `given`, else `from_env`, else `factory`.
std::string choose_xpico_password(const std::optional<std::string>& given, const std::optional<std::string>& from_env,
                                  std::string_view factory);

// "admin" on port 80 with the password OMVELA_XPICO_PASSWORD holds, else the factory one.
ModuleLogin default_module_login();

// The client of the module at `ip`, logged in with `login`.
Result<xpico::XpicoClient> module_client(const ModuleLogin& login, const boost::asio::ip::address& ip,
                                         xpico::XpicoOptions options = {});

}  // namespace omvela::unit
