#pragma once
// The installer's start-up hook, run first in every face. The update framework is not
// in this build yet: the hook has nothing to do and always lets the process go on.
#include <optional>
#include <string_view>

namespace omvela::install {

// The prefix the installer puts before each of its own arguments.
inline constexpr std::string_view kHookPrefix = "--veloapp-";

// An exit code when the hook has ended the process's work, nothing to carry on.
inline std::optional<int> run_startup_hook(int /*argc*/, char** /*argv*/) { return std::nullopt; }

}  // namespace omvela::install
