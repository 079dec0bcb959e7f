#pragma once
// How the app reaches a unit's Wi-Fi module: the library's default login (user
// "admin", the factory password or OMVELA_XPICO_PASSWORD), at the simulated module's
// own address for a demo unit and at the unit's IP otherwise.
#include "client/src/lib/error.hpp"
#include "manager/unit_entry.hpp"
#include "client/src/unit/login.hpp"
#include "client/src/xpico/client.hpp"

#include <cstdint>

namespace omvela::app {

// The login and address of the unit's module; a real unit's module answers on
// `real_port` (80 outside the tests).
std::pair<unit::ModuleLogin, boost::asio::ip::address> module_login_for(const UnitEntry& entry,
                                                                        std::uint16_t real_port);

Result<xpico::XpicoClient> module_client_for(const UnitEntry& entry, std::uint16_t real_port,
                                             const xpico::XpicoOptions& options);

}  // namespace omvela::app
