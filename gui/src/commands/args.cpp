/*
 * Turns a page call's JSON arguments into typed values or a refusal text. The text, list and
 * number readers each pass a small lambda to read_arg, which finds the key through arg_value and
 * wraps the lambda's complaint with invalid_args. arg_value wraps its own refusal, so read_arg
 * passes that one on as it is.
 */
#include "gui/src/commands/args.hpp"

#include <fmt/format.h>

namespace omvela::app {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The pointer aims into `args`, so it holds only while that object lives unchanged. Args that are
// not an object, null included, end as a missing key.
Read<const Json*> arg_value(const Json& args, std::string_view key, std::string_view command) {
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return std::unexpected(
      invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

Read<std::string> text_arg(const Json& args, std::string_view key, std::string_view command) {
  return read_arg(args, key, command, [](const Json& v) { return read_text(v); });
}

Read<std::vector<std::string>> texts_arg(const Json& args, std::string_view key, std::string_view command) {
  return read_arg(args, key, command, [](const Json& v) -> Read<std::vector<std::string>> {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<std::string> texts;
    for (const auto& item : v) {
      auto text = read_text(item);
      // One refused item refuses the whole list; an empty array is accepted and gives an empty
      // list.
      if (!text) return std::unexpected(std::move(text.error()));
      texts.push_back(std::move(*text));
    }
    return texts;
  });
}

Read<double> number_arg(const Json& args, std::string_view key, std::string_view command) {
  return read_arg(args, key, command, [](const Json& v) -> Read<double> {
    if (!v.is_number()) return invalid_type(v, "f64");
    return v.get<double>();
  });
}

}  // namespace omvela::app
