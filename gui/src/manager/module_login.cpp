#include "gui/src/manager/module_login.hpp"

namespace omvela::app {

std::pair<unit::ModuleLogin, boost::asio::ip::address> module_login_for(const UnitEntry& entry,
                                                                        std::uint16_t real_port) {
  auto login = unit::default_module_login();
  if (entry.module_addr) {
    login.http_port = entry.module_addr->port();
    return {std::move(login), entry.module_addr->address()};
  }
  login.http_port = real_port;
  return {std::move(login), entry.addr.address()};
}

Result<xpico::XpicoClient> module_client_for(const UnitEntry& entry, std::uint16_t real_port,
                                             const xpico::XpicoOptions& options) {
  auto [login, ip] = module_login_for(entry, real_port);
  return unit::module_client(login, ip, options);
}

}  // namespace omvela::app
