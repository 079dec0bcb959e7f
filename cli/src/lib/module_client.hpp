#pragma once
// The Wi-Fi module client of a unit named by the address a user typed.
#include "cli/src/lib/args.hpp"
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"

#include <string_view>

namespace omvela::cli {

// The module is reached at the unit's IP on the HTTP port of the login: a port in
// the text is the unit's control port and says nothing about the module.
Outcome<xpico::XpicoClient> module_client(const XpicoArgs& xpico, std::string_view target);

}  // namespace omvela::cli
