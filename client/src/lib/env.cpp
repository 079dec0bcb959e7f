#include "client/src/lib/env.hpp"

#include <cstdlib>

namespace omvela {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace omvela
