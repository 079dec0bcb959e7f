#pragma once
// The process environment as both faces read it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace omvela {

// The variable's value; an empty value counts as unset.
std::optional<std::string> process_env(std::string_view name);

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share; nothing when neither variable gives a folder.
std::optional<std::filesystem::path> user_data_home();

}  // namespace omvela
