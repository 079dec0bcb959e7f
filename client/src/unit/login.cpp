/*
 * Settles which password a module login carries and builds the module's client from that login.
 */
#include "client/src/unit/login.hpp"

#include "build_settings.hpp"
#include "client/src/lib/env.hpp"


namespace omvela::unit {

std::string choose_xpico_password(const std::optional<std::string>& given, const std::optional<std::string>& from_env,
                                  std::string_view factory) {
  // Presence decides, not content: a given password that is empty is still returned, and the
  // environment and factory values are not consulted.
  if (given) return *given;
  if (from_env) return *from_env;
  return std::string(factory);
}

ModuleLogin default_module_login() {
  ModuleLogin login;
  login.xpico_password =
      choose_xpico_password(std::nullopt, process_env(kXpicoPasswordEnv), build::kXpicoDefaultPassword);
  return login;
}

Result<xpico::XpicoClient> module_client(const ModuleLogin& login, const boost::asio::ip::address& ip,
                                         xpico::XpicoOptions options) {
  // The login's memory pointer goes along, so clients made from copies of one login share it.
  return xpico::XpicoClient::create(ip, login.http_port, login.xpico_user, login.xpico_password, std::move(options),
                                    login.memory);
}

}  // namespace omvela::unit
