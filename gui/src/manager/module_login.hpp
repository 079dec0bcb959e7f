#pragma once
// How the app reaches a unit's Wi-Fi module: the library's default login (user
// "admin", the factory password or OMVELA_XPICO_PASSWORD), at the simulated module's
// own address for a demo unit and at the unit's IP otherwise.
#include "client/src/lib/error.hpp"
#include "gui/src/manager/unit_entry.hpp"
#include "gui/src/manager/unit_session.hpp"
#include "client/src/unit/login.hpp"
#include "client/src/xpico/client.hpp"


namespace omvela::app {

// The login and address of the unit's module; a real unit's module answers on
// `options.module_port` (80 outside the tests). The login carries the app's memory of
// its modules' logins, so every client made from it shares what the others learned.
std::pair<unit::ModuleLogin, boost::asio::ip::address> module_login_for(const UnitEntry& entry,
                                                                        const UnitSessionOptions& options);

Result<xpico::XpicoClient> module_client_for(const UnitEntry& entry, const UnitSessionOptions& options);

}  // namespace omvela::app
