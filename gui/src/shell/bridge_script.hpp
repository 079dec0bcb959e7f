#pragma once
// The script the shell adds to the app's page before any of the page's own scripts run:
// it defines the bridge object `window.omvelaBridge`.
#include <string_view>

namespace omvela::shell {

// The name of the script message handler the bridge script posts to.
inline constexpr const char* kMessageHandler = "omvela";

// Everything the shell hands to the page passes as arguments of this function, never as
// script text: it is called with `batch` bound, the JSON text of an array of
// [event, payload] pairs, the events in the order the backend emitted them.
inline constexpr std::string_view kDeliverCall = "window.__omvelaDeliver && window.__omvelaDeliver(batch);";

std::string_view bridge_script();

}  // namespace omvela::shell
