#pragma once
// Restarting a module so it takes up changed network settings.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"

#include <boost/asio/awaitable.hpp>

namespace omvela::xpico {

// Tries "/reboot"; when the module refuses that with a 4xx, the Device page's
// Reboot action. When both fail, one error names both failures.
boost::asio::awaitable<Result<void>> reboot_module(const XpicoClient& client);

}  // namespace omvela::xpico
