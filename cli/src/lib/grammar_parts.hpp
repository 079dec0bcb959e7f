#pragma once
// The pieces the grammar is built from where the parser library's own behaviour is not
// ours: strict value checks, the help layout, the word "help", and how a parse that
// ends early is turned into text and an exit code.
#include "cli/src/lib/args.hpp"
#include "cli/src/lib/grammar.hpp"

#include <CLI/CLI.hpp>

#include <boost/asio/ip/address.hpp>

#include <map>
#include <optional>
#include <span>
#include <string>

namespace omvela::cli {

// Usage lines name the whole command ("omvela set channel"); an option's help ends
// with its default, the words it accepts and the environment variable it falls back
// on (never the variable's value).
class HelpFormatter : public CLI::Formatter {
 public:
  void note_env(const CLI::Option* opt, std::string name) { env_[opt] = std::move(name); }
  void note_values(const CLI::Option* opt, std::string words) { values_[opt] = std::move(words); }
  std::string make_usage(const CLI::App* app, std::string name) const override;
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
  std::string make_option_desc(const CLI::Option* opt) const override;

 private:
  std::map<const CLI::Option*, std::string> env_;
  std::map<const CLI::Option*, std::string> values_;
};

std::optional<boost::asio::ip::address> parse_ip(std::string_view text);

CLI::Validator unsigned_validator(std::uint64_t max);
CLI::Validator signed_validator(std::int64_t min, std::int64_t max);
CLI::Validator seconds_validator();
CLI::Validator whole_seconds_validator();
CLI::Validator dialect_validator();
CLI::Validator ip_validator();
// A Wi-Fi module login name the module can read back whole.
CLI::Validator xpico_user_validator();

std::string invalid_words_message(std::string_view text, const std::vector<std::string_view>& listed);

// Makes the option take the words of an enumeration, matched exactly; help and errors
// list only the listed ones.
template <class E>
CLI::Option* takes_words(CLI::Option* opt, HelpFormatter& formatter) {
  const auto listed = listed_words<E>();
  std::string shown;
  for (std::size_t i = 0; i < listed.size(); ++i) shown += (i ? ", " : "") + std::string(listed[i]);
  formatter.note_values(opt, shown);
  return opt->check(CLI::Validator(
      [listed](std::string& text) -> std::string {
        return parse_value_word<E>(text) ? std::string() : invalid_words_message(text, listed);
      },
      ""));
}

// Lists "help" among the subcommands of a command that takes the word.
void add_help_word(CLI::App* app);

// The word "help" where the root, `set` or `wifi` expect a subcommand name, followed
// by the names of the command wanted: its help on standard output.
std::optional<ParseExit> help_word_request(CLI::App& root, std::span<const std::string> args);

// What a parse that ended early prints, and its exit code.
ParseExit parse_exit(CLI::App& root, const CLI::ParseError& e);

}  // namespace omvela::cli
