/*
 * Looks variables up with getenv and copies each value at once, since a later change to the
 * environment may invalidate the pointer.
 */
#include "client/src/lib/env.hpp"

#include <cstdlib>

namespace omvela {

std::optional<std::string> process_env(std::string_view name) {
  // A string_view need not end in a null byte, which getenv requires.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> user_data_home() {
  namespace fs = std::filesystem;
  // A relative path such as "data" is passed over, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute())
    return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace omvela
