/*
 * Turns a table entry and the session options into the login and IP of the unit's module, and from
 * those into a client; the port travels inside the login, the address beside it.
 */
#include "gui/src/manager/module_login.hpp"

namespace omvela::app {

std::pair<unit::ModuleLogin, boost::asio::ip::address> module_login_for(const UnitEntry& entry,
                                                                        const UnitSessionOptions& options) {
  auto login = unit::default_module_login();
  login.memory = options.module_logins;
  if (entry.module_addr) {
    login.http_port = entry.module_addr->port();
    return {std::move(login), entry.module_addr->address()};
  }
  // The port in `entry.addr` belongs to the control session, so only its IP is reused.
  login.http_port = options.module_port;
  return {std::move(login), entry.addr.address()};
}

Result<xpico::XpicoClient> module_client_for(const UnitEntry& entry, const UnitSessionOptions& options) {
  auto [login, ip] = module_login_for(entry, options);
  return unit::module_client(login, ip, options.module);
}

}  // namespace omvela::app
