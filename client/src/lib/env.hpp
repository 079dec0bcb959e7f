#pragma once
// The process environment as both faces read it.
#include <optional>
#include <string>
#include <string_view>

namespace omvela {

// The variable's value; an empty value counts as unset.
std::optional<std::string> process_env(std::string_view name);

}  // namespace omvela
