#pragma once
// How the app reaches a unit's Wi-Fi module: user "admin" and the modules' factory
// password, which OMVELA_XPICO_PASSWORD replaces when set. The password never leaves
// the module client: no log line, record or event carries it.
#include "lib/error.hpp"
#include "manager/unit_entry.hpp"
#include "xpico/client.hpp"

#include <cstdint>
#include <string>

namespace omvela::app {

std::string module_password();

// A demo unit's simulated module at its own address; a real unit's module at the
// unit's IP on `real_port` (80 outside the tests).
Result<xpico::XpicoClient> module_client_for(const UnitEntry& entry, std::uint16_t real_port,
                                             const xpico::XpicoOptions& options);

}  // namespace omvela::app
