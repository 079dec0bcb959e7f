#pragma once
// A page command's arguments, read by key. Every refusal reaches the page as
// "invalid args `{key}` for command `{command}`: {reason}", the reason in the page
// argument readers' words.
#include "gui/src/app/host.hpp"
#include "gui/src/page_args/refusal.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace omvela::app {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The key's JSON value; "command {} missing required key {}" when absent.
Read<const Json*> arg_value(const Json& args, std::string_view key, std::string_view command);

// The key's value read by `reader` (a page argument reader: Json -> Read<T>).
template <class Reader>
auto read_arg(const Json& args, std::string_view key, std::string_view command, Reader reader)
    -> decltype(reader(args)) {
  auto value = arg_value(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = reader(**value);
  if (!read) return std::unexpected(invalid_args(key, command, read.error()));
  return read;
}

Read<std::string> text_arg(const Json& args, std::string_view key, std::string_view command);
Read<std::vector<std::string>> texts_arg(const Json& args, std::string_view key, std::string_view command);
Read<double> number_arg(const Json& args, std::string_view key, std::string_view command);

}  // namespace omvela::app
