#pragma once
// The backend the window runs: built once the window is up, on the window's thread.
#include "gui/src/app/host.hpp"

#include <memory>
#include <string>
#include <vector>

namespace omvela::app {

// `argv` is the whole process argument list, the program's own path first.
std::unique_ptr<Backend> make_backend(Host& host, const std::vector<std::string>& argv);

}  // namespace omvela::app
