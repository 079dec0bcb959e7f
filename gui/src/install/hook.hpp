#pragma once
// The install framework's start-up hook. Every face of the program calls it first,
// before it looks at its arguments: it runs the framework's own commands (install a
// managed copy, remove what an install made, apply a downloaded release once the app
// has ended) and installs a release that finished downloading in an earlier run.
#include "gui/src/install/layout.hpp"

#include <optional>
#include <string_view>

namespace omvela::install {

// Every argument of the framework's own begins with these ten characters. A first
// argument with this prefix that is none of the framework's own opens the app.
inline constexpr std::string_view kHookPrefix = "--omv-hook";

// The framework's own arguments (each followed by its options, see hook.cpp).
inline constexpr std::string_view kHookInstall = "--omv-hook-install";
inline constexpr std::string_view kHookUninstall = "--omv-hook-uninstall";
inline constexpr std::string_view kHookUpdated = "--omv-hook-updated";
inline constexpr std::string_view kHookObsolete = "--omv-hook-obsolete";
inline constexpr std::string_view kHookApply = "--omv-hook-apply";

// Returns the exit code when the process ran only for the hook (the caller returns it
// from main at once), nothing when the app or the console tool should go on. Releases
// are verified with the key the program was built with; without one none is applied.
std::optional<int> run_startup_hook(int argc, char** argv);
// The same with the release key given: for a program built for tests with a key of its own.
std::optional<int> run_startup_hook(int argc, char** argv, std::string_view public_key);

// For a copy running from `layout` with a newer verified download waiting: applies it
// and returns the executable to start in this process's place.
Checked<std::optional<fs::path>> apply_waiting_update(const Layout& layout, const fs::path& executable,
                                                      std::string_view public_key);

}  // namespace omvela::install
