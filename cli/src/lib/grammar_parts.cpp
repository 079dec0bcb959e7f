/*
 * Supplies the CLI11 pieces the grammar is put together from: validators built on the same readers
 * that later convert the words, a help formatter, and the answers to help requests and parser
 * exceptions. help_word_request looks at the raw words before a parse, while parse_exit looks at
 * what the parse recorded in the tree. Both give help that was asked for on standard output with
 * code 0, and errors on standard error with code 2.
 */
#include "cli/src/lib/grammar_parts.hpp"

#include "cli/src/lib/arg_readers.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/xpico/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace omvela::cli {
namespace {

std::string shown(std::string_view text) { return escape_controls(text); }

// Makes a validator from a yes/no test. CLI11 takes an empty result as accepted and any other text
// as the error; the empty description at the end keeps the check from being added to the type name
// the help prints.
CLI::Validator check(std::function<bool(const std::string&)> ok, std::string expected) {
  return CLI::Validator(
      [ok = std::move(ok), expected = std::move(expected)](std::string& text) -> std::string {
        if (ok(text)) return {};
        return fmt::format("invalid value '{}': {}", shown(text), expected);
      },
      "");
}

// Walks up through the parents and puts each name in front: "join", then "wifi join", then "omvela
// wifi join".
std::string command_path(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p; p = p->get_parent()) path = p->get_name() + " " + path;
  return path;
}

// Given a filter, CLI11 searches all declared subcommands and not just the parsed ones, so this
// works before a parse. Null if no name matches.
CLI::App* find_sub(CLI::App* app, const std::string& name) {
  auto found = app->get_subcommands([&](CLI::App* s) { return s->get_name() == name; });
  return found.empty() ? nullptr : found.front();
}

// The command a parse reached: the last subcommand named on the line.
CLI::App* deepest(CLI::App& root) {
  // Without a filter, get_subcommands returns only those met in the parse. If there were none, the
  // result is the root itself.
  CLI::App* app = &root;
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return app;
}

// Looks at this command alone: in `omvela -v wifi` the -v was counted on the root, so wifi still
// got no words.
bool got_no_words(const CLI::App* app) {
  return app->remaining().empty() &&
         std::ranges::all_of(app->get_options(), [](const CLI::Option* o) { return o->count() == 0; });
}

std::string usage_error(const CLI::App* app, std::string_view message) {
  auto formatter = std::dynamic_pointer_cast<HelpFormatter>(app->get_formatter());
  std::string usage = formatter ? formatter->make_usage(app, "") : std::string();
  return fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message, usage);
}

// The help of exactly this command (App::help would show the help of a subcommand
// named after it on the line).
std::string help_of_app(const CLI::App* app) {
  return app->get_formatter()->make_help(app, app->get_name(), CLI::AppFormatMode::Normal);
}

// Options of the grammar that take a value and may stand before a subcommand name.
constexpr std::array<std::string_view, 4> kGlobalsWithValue{"--dialect", "--xpico-user", "--xpico-password",
                                                             "--http-port"};

}  // namespace

// Drops the name passed in and uses the full path, so the usage line can be typed as it stands.
std::string HelpFormatter::make_usage(const CLI::App* app, std::string) const {
  return CLI::Formatter::make_usage(app, command_path(app));
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
  // One blank line between sections: the library puts two between option groups.
  std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
  // The search resumes at the same place after each erase, so longer runs shrink too: four
  // newlines become three, then two.
  for (auto at = help.find("\n\n\n"); at != std::string::npos; at = help.find("\n\n\n", at)) help.erase(at, 1);
  return help;
}

// Replaces the library's text, leaving only the value name and " ..."; defaults and variables are
// added in make_option_desc. A type size of 0 means a flag, which shows nothing. In sim, the word
// list UNITS gets the dots and --unit does not, as it expects one value at a time.
std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  std::string out;
  if (opt->get_type_size() != 0 && !opt->get_type_name().empty()) out += " " + opt->get_type_name();
  if (opt->get_type_size() != 0 && opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
  return out;
}

// Appends the default, the possible values and the variable, in that order. The last two are
// looked up by the address of the Option, so they appear only for the very option they were noted
// for.
std::string HelpFormatter::make_option_desc(const CLI::Option* opt) const {
  std::string desc = CLI::Formatter::make_option_desc(opt);
  auto add = [&desc](std::string_view text) { desc += fmt::format("{}{}", desc.empty() ? "" : " ", text); };
  if (!opt->get_default_str().empty()) add(fmt::format("[default: {}]", opt->get_default_str()));
  if (auto it = values_.find(opt); it != values_.end()) add(fmt::format("[possible values: {}]", it->second));
  if (auto it = env_.find(opt); it != env_.end()) add(fmt::format("[env: {}]", it->second));
  return desc;
}

// Uses the overload with an error code, so bad text gives nullopt instead of an exception.
std::optional<boost::asio::ip::address> parse_ip(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

std::string invalid_words_message(std::string_view text, const std::vector<std::string_view>& listed) {
  return fmt::format("invalid value '{}' (possible values: {})", shown(text), fmt::join(listed, ", "));
}

// max itself is accepted. The reader must use the same limit, as a word that passes here is
// converted again later.
CLI::Validator unsigned_validator(std::uint64_t max) {
  return check([max](const std::string& t) { return read_unsigned(t, max).has_value(); },
               fmt::format("expected a whole number from 0 to {}", max));
}

CLI::Validator signed_validator(std::int64_t min, std::int64_t max) {
  return check([min, max](const std::string& t) { return read_signed(t, min, max).has_value(); },
               fmt::format("expected a whole number from {} to {}", min, max));
}

CLI::Validator seconds_validator() {
  return check([](const std::string& t) { return read_seconds(t).has_value(); },
               fmt::format("expected a number of seconds from 0 to {}", default_text(kMaxSeconds)));
}

CLI::Validator whole_seconds_validator() {
  return check([](const std::string& t) { return read_whole_seconds(t).has_value(); },
               fmt::format("expected a whole number of seconds from 0 to {}", default_text(kMaxSeconds)));
}

CLI::Validator dialect_validator() {
  return check([](const std::string& t) { return parse_dialect(t).has_value(); }, std::string(kDialectExpected));
}

// Not made with check(), because the reason comes from login_name_fault and differs with the fault
// found.
CLI::Validator xpico_user_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (auto fault = xpico::login_name_fault(text)) return fmt::format("invalid value '{}': {}", shown(text), *fault);
        return {};
      },
      "");
}

CLI::Validator ip_validator() {
  return check([](const std::string& t) { return parse_ip(t).has_value(); }, "expected an IPv4 or IPv6 address");
}

void add_help_word(CLI::App* app) {
  // Never parsed: help_word_request answers the word before the parser sees it.
  app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
}

// Answers `help` where a subcommand name may stand; nullopt leaves the words to the parser. In
// `wifi help join` the word after wifi is help, so the rest is followed from there to join. In
// `set X help channel` the target X is stepped over first, and the help is that of channel.
std::optional<ParseExit> help_word_request(CLI::App& root, std::span<const std::string> args) {
  std::size_t i = 0;
  // Steps over options; false at "--", after which no word is a subcommand name.
  auto skip_options = [&] {
    // A lone "-" is shorter than two characters and counts as a word, not an option.
    while (i < args.size() && args[i].size() > 1 && args[i].starts_with('-')) {
      if (args[i] == "--") return false;
      bool takes_value = std::ranges::find(kGlobalsWithValue, std::string_view(args[i])) != kGlobalsWithValue.end();
      // An option written as --dialect=4.0 is a single word and is not found in the list, so it
      // moves on by one. With a value missing at the end, i goes past the size; the tests use
      // "less than", so nothing is read there.
      i += takes_value ? 2 : 1;
    }
    return i < args.size();
  };
  auto help_of = [&](CLI::App* app, std::size_t from) -> ParseExit {
    for (std::size_t k = from; k < args.size(); ++k) {
      // Options and a repeated help are ignored on the way down; any other word must name a
      // subcommand of the one before it.
      if (args[k].starts_with('-') || args[k] == "help") continue;
      CLI::App* next = find_sub(app, args[k]);
      if (!next) return {2, "", usage_error(app, fmt::format("unrecognized subcommand '{}'", shown(args[k])))};
      app = next;
    }
    return {0, help_of_app(app), ""};
  };

  if (!skip_options()) return std::nullopt;
  if (args[i] == "help") return help_of(&root, i + 1);
  CLI::App* app = find_sub(&root, args[i]);
  // Only these two have nested commands. After the others, "help" is an ordinary word, such as the
  // new name in `name TARGET help`, and belongs to the parser.
  if (!app || (app->get_name() != "set" && app->get_name() != "wifi")) return std::nullopt;
  ++i;
  // `set` takes its target before the setting's name: "help" may stand in either place.
  int words = app->get_name() == "set" ? 2 : 1;
  for (int w = 0; w < words; ++w) {
    if (!skip_options()) return std::nullopt;
    if (args[i] == "help") return help_of(app, i + 1);
    ++i;
  }
  return std::nullopt;
}

// root must be the tree whose parse threw e, as the counts and subcommands recorded there decide
// which command is shown.
ParseExit parse_exit(CLI::App& root, const CLI::ParseError& e) {
  // For this exception what() holds the version text itself, not an error message.
  if (dynamic_cast<const CLI::CallForVersion*>(&e)) return {0, fmt::format("{}\n", e.what()), ""};
  if (dynamic_cast<const CLI::CallForHelp*>(&e) || dynamic_cast<const CLI::CallForAllHelp*>(&e)) {
    // The first command on the line whose -h was given, as the parser checks them.
    CLI::App* app = &root;
    while (app->get_help_ptr()->count() == 0 && !app->get_subcommands().empty()) app = app->get_subcommands().front();
    return {0, help_of_app(app), ""};
  }
  // Errors are shown with the usage of the command reached, so a fault in `wifi join` prints the
  // usage of join and not of omvela.
  CLI::App* app = deepest(root);
  // A command that needs a subcommand and got no word at all shows its help instead.
  if (dynamic_cast<const CLI::RequiredError*>(&e) && app->get_require_subcommand_min() > 0) {
    // The help goes to standard error with code 2, since the command line was incomplete and
    // nobody asked for help.
    if (got_no_words(app)) return {2, "", help_of_app(app)};
    // A word where the subcommand's name belongs.
    if (auto extra = app->remaining(); !extra.empty())
      return {2, "", usage_error(app, fmt::format("unrecognized subcommand '{}'", shown(extra.front())))};
  }
  return {2, "", usage_error(app, e.what())};
}

}  // namespace omvela::cli
