#pragma once
// The command-line grammar: reads the arguments into a `Cli`, or says what to print
// and which exit code to end with (help, version, or an argument error).
#include "cli/src/lib/args.hpp"
#include "client/src/lib/env.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace omvela::cli {

// Help and version end with 0 on standard output; argument errors with 2 on
// standard error.
struct ParseExit {
  int code = 2;
  std::string out;
  std::string err;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// `args` are the words after the program name. `default_password` is the module
// password taken when neither the option nor its variable gives one.
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args, const EnvLookup& env,
                                       std::string_view default_password);

}  // namespace omvela::cli
