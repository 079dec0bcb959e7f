#pragma once
// Restarting a module so it takes up changed network settings.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace omvela::xpico {

// How a module answered a restart it took: a module that restarts says so ("Please
// wait while the device reboots"); one that answers 200 with any other page ("Reboot
// failed: flash busy") may not be restarting at all.
struct RestartReply {
  bool confirmed = true;
  // When not confirmed: the module's page made one line, as its client's filter lets
  // it show.
  std::string said;
  bool operator==(const RestartReply&) const = default;
};

// "the Wi-Fi module did not confirm the restart; it answered: …", for a reply that
// did not confirm it.
std::string unconfirmed_text(const RestartReply& reply);

// Tries "/reboot"; when the module refuses that with a 4xx, the Device page's
// Reboot action, whose answer says nothing either way. When both fail, one error
// names both failures.
boost::asio::awaitable<Result<RestartReply>> reboot_module(const XpicoClient& client);

}  // namespace omvela::xpico
