#pragma once
// Reading a page command's arguments by key. Every refusal reaches the page as
// "invalid args `{key}` for command `{command}`: {reason}".
#include "app/host.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::app {

template <class T>
using ArgResult = std::expected<T, std::string>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// How a refused JSON value is described: "integer `5`", "string \"x\"", "map".
std::string describe_json(const Json& value);

// The key's JSON value; "command {} missing required key {}" when absent.
ArgResult<const Json*> arg_value(const Json& args, std::string_view key, std::string_view command);

ArgResult<std::string> read_text(const Json& args, std::string_view key, std::string_view command);
ArgResult<std::vector<std::string>> read_texts(const Json& args, std::string_view key, std::string_view command);
ArgResult<double> read_number(const Json& args, std::string_view key, std::string_view command);

}  // namespace omvela::app
