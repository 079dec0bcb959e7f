#pragma once
// Which face the one executable shows: the desktop app or the console tool.
#include <span>
#include <string>
#include <string_view>

namespace omvela::app {

enum class Face { App, Console };

// The arguments less the program's own path. The app opens with none, with exactly
// "--demo", or when the installer's hook argument comes first (the installer starts the
// app that way after an install or update); anything else is a console command line.
Face choose_face(std::span<const std::string> args, std::string_view hook_prefix);

// Whether the demo system starts with the app: any argument, the program's own path
// included, that is exactly "--demo".
bool wants_demo(std::span<const std::string> argv);

}  // namespace omvela::app
