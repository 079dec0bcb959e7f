#pragma once
// The app's own URI scheme: it serves the stored documents and nothing else.
#include "gui/src/shell/shell_config.hpp"

#include <webkit2/webkit2.h>

namespace omvela::shell {

// Registers the scheme on the context; `config` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const ShellConfig& config);

}  // namespace omvela::shell
