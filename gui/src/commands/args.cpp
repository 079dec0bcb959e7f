#include "commands/args.hpp"

#include <fmt/format.h>

namespace omvela::app {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: return "string " + Json(value.get<std::string>()).dump();
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

ArgResult<const Json*> arg_value(const Json& args, std::string_view key, std::string_view command) {
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return std::unexpected(
      invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

namespace {
std::string wrong_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}
}  // namespace

ArgResult<std::string> read_text(const Json& args, std::string_view key, std::string_view command) {
  auto value = arg_value(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_string()) return std::unexpected(invalid_args(key, command, wrong_type(**value, "a string")));
  return (*value)->get<std::string>();
}

ArgResult<std::vector<std::string>> read_texts(const Json& args, std::string_view key, std::string_view command) {
  auto value = arg_value(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_array()) return std::unexpected(invalid_args(key, command, wrong_type(**value, "a sequence")));
  std::vector<std::string> texts;
  for (const auto& item : **value) {
    if (!item.is_string()) return std::unexpected(invalid_args(key, command, wrong_type(item, "a string")));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

ArgResult<double> read_number(const Json& args, std::string_view key, std::string_view command) {
  auto value = arg_value(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_number()) return std::unexpected(invalid_args(key, command, wrong_type(**value, "f64")));
  return (*value)->get<double>();
}

}  // namespace omvela::app
