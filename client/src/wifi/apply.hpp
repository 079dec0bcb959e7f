#pragma once
// Carrying a Wi-Fi plan into one module and checking that the module took it: every
// change is read back, and a change that did not take is an error, never "applied".
#include "client/src/lib/error.hpp"
#include "client/src/wifi/plan.hpp"
#include "client/src/xpico/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::wifi {

// `via_own_ap`: the module is reached through the unit's own access point (see
// `reached_via_own_ap`); a passphrase change there cuts this computer off.
boost::asio::awaitable<Result<ApplyReport>> apply_plan(const xpico::XpicoClient& client, const WifiPlan& plan,
                                                       bool via_own_ap);

// Builds the record for the list and the access point and imports it; nothing is
// sent when there is nothing to write.
boost::asio::awaitable<Result<void>> save_settings(const xpico::XpicoClient& client,
                                                   const std::optional<std::vector<WifiNetwork>>& networks,
                                                   const ApSettings& ap);

// Reads the saved networks back; every wanted name must be there, and with `exact`
// nothing else.
boost::asio::awaitable<Result<std::vector<std::string>>> verify_saved(const xpico::XpicoClient& client,
                                                                      const std::vector<std::string>& wanted, bool exact);

// Imports the access point's visibility (its Guest item: the name broadcast or hidden)
// and reads it back. The module answers an import 200 whatever it made of it, so only
// the item read back tells whether the change took; it shows after a restart.
boost::asio::awaitable<Result<void>> set_ap_visibility(const xpico::XpicoClient& client, bool visible);

// The passphrases the plan puts into records: an open network's is never written.
std::vector<std::string> sent_passphrases(const WifiPlan& plan);
// The network and access-point names the plan gives: the user's own, never hidden.
std::vector<std::string> given_names(const WifiPlan& plan);

// "context: error text", of kind Other.
Error with_context(std::string_view context, const Error& error);

}  // namespace omvela::wifi
