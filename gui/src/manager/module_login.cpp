#include "manager/module_login.hpp"

#include "build_settings.hpp"

#include <cstdlib>

namespace omvela::app {

std::string module_password() {
  if (const char* env = std::getenv("OMVELA_XPICO_PASSWORD")) return env;
  return build::kXpicoDefaultPassword;
}

Result<xpico::XpicoClient> module_client_for(const UnitEntry& entry, std::uint16_t real_port,
                                             const xpico::XpicoOptions& options) {
  if (entry.module_addr) {
    return xpico::XpicoClient::create(entry.module_addr->address(), entry.module_addr->port(),
                                      std::string(xpico::kDefaultUser), module_password(), options);
  }
  return xpico::XpicoClient::create(entry.addr.address(), real_port, std::string(xpico::kDefaultUser),
                                    module_password(), options);
}

}  // namespace omvela::app
