#pragma once
// The apply step: a downloaded release becomes the version that starts. It runs in
// the framework's helper process once the app has ended, or at start-up for a
// release an earlier run left waiting. The package is verified again right before
// it is put in place, and the install's lock lets only one copy apply at a time.
#include "gui/src/install/layout.hpp"

#include <sys/types.h>

namespace omvela::install {

// The newest verified download newer than `current` that waits in packages/.
std::optional<ReleaseRecord> waiting_release(const Layout& layout, std::string_view current);

enum class Applied { Installed, AlreadyCurrent };

// Under the install's lock: reads the waiting download of `version`, verifies it with
// the key, puts it in place, switches `current` to it and removes the download. A
// version at or below the current one is only cleared away (another copy applied it).
Checked<Applied> apply_release(const Layout& layout, std::string_view version, std::string_view public_key_hex);

// Returns once process `pid` has ended.
Checked<void> wait_for_exit(pid_t pid);

// Starts `executable` with `args` in a session of its own, so it outlives this
// process and the terminal it came from.
Checked<pid_t> start_detached(const fs::path& executable, const std::vector<std::string>& args);

}  // namespace omvela::install
