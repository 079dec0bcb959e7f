#pragma once
// The backend the window runs: built once the window is up, on the window's thread.
#include "gui/src/app/host.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace omvela::app {

// `argv` is the whole process argument list, the program's own path first.
std::unique_ptr<Backend> make_backend(Host& host, const std::vector<std::string>& argv);

// How run_app gets its backend; tests hand in a stand-in of their own.
using BackendFactory = std::function<std::unique_ptr<Backend>(Host&, const std::vector<std::string>&)>;

// The app's exit code when it cannot start: no window, no display, no backend.
inline constexpr int kStartFailed = 101;

}  // namespace omvela::app
