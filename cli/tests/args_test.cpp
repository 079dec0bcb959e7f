/*
 * Runs whole command lines through parse_cli and checks the outcome: a Cli holding a typed
 * command, or a ParseExit with an exit code and the text for each output stream. The helpers
 * stack: words splits a line, parse_words adds a fake environment and a fixed factory password,
 * and ok, command and wifi_command each unwrap one more layer. No test reads the real environment,
 * so results do not depend on the machine. Larger groups of cases sit in tables, with the line
 * itself added to the failure message.
 */
#include "cli/src/lib/grammar.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>
#include <utility>

namespace omvela::cli {
namespace {

using Env = std::map<std::string, std::string>;

// Splits at runs of whitespace and knows no quotes. An argument that holds a space must therefore
// go to parse_words directly, and an empty line gives no arguments at all.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::variant<Cli, ParseExit> parse_words(const std::vector<std::string>& args, const Env& env = {}) {
  // Holds its own copy of the map. A variable missing from it comes back as nullopt, which is
  // different from one set to an empty string.
  EnvLookup lookup = [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // The last argument is the fallback module password; tests look for this exact word to tell
  // whether it was used or leaked into help.
  return parse_cli(args, lookup, "factory-secret");
}

std::variant<Cli, ParseExit> parse(std::string_view line, const Env& env = {}) { return parse_words(words(line), env); }

// Expects the line to be accepted. A refusal is recorded with the parser's output, and an empty
// Cli is returned so the test goes on; later expectations on it may then fail too, so read the
// first failure.
Cli ok(std::string_view line, const Env& env = {}) {
  auto r = parse(line, env);
  if (auto* exit = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << line << " -> exit " << exit->code << "\n" << exit->err << exit->out;
    return {};
  }
  return std::get<Cli>(r);
}

// Checks the variant before std::get, which would throw on a mismatch and hide which line was at
// fault. Like ok, it records the failure and returns a default value.
template <class T>
T command(std::string_view line, const Env& env = {}) {
  Cli cli = ok(line, env);
  if (!std::holds_alternative<T>(cli.command)) {
    ADD_FAILURE() << line << ": other command";
    return {};
  }
  return std::get<T>(cli.command);
}

// Goes one level deeper than command: the outer variant must hold WifiArgs, whose own variant must
// then hold T.
template <class T>
T wifi_command(std::string_view line, const Env& env = {}) {
  auto w = command<WifiArgs>(line, env);
  if (!std::holds_alternative<T>(w.command)) {
    ADD_FAILURE() << line << ": other wifi command";
    return {};
  }
  return std::get<T>(w.command);
}

// Pins down the form of a refusal: code 2, nothing on standard output, and an error text that
// starts with \"error: \", names the fault and shows the usage of the command being read at that
// point.
TEST(Grammar, RefusedFormsExitTwoWithMessageAndUsage) {
  struct Case {
    std::string_view line;
    std::string_view message;  // part of the error text
    std::string_view usage;    // the command whose usage is shown
  };
  // An empty message matches any text, so those rows check only the code, the prefix and the
  // usage. The usage column also shows where a fault is caught: a bad `--dialect` value before
  // `status` gives the root's usage, while a missing value after `status` gives that of `status`.
  const Case cases[] = {
      {"-v", "subcommand is required", "Usage: omvela [OPTIONS]"},
      {"frobnicate", "frobnicate", "Usage: omvela"},
      {"identify --bogus", "--bogus", "Usage: omvela identify"},
      {"unlink", "TARGETS", "Usage: omvela unlink"},
      {"watch", "TARGET", "Usage: omvela watch"},
      {"link 10.0.0.2", "--tx", "Usage: omvela link"},
      {"link --tx 10.0.0.1", "RECEIVERS", "Usage: omvela link"},
      {"link --tx 10.0.0.1 10.0.0.2 --timeout 1.5", "1.5", "Usage: omvela link"},
      {"link --tx 10.0.0.1 10.0.0.2 --timeout -1", "", "Usage: omvela link"},
      {"set 10.0.0.1", "subcommand is required", "Usage: omvela set"},
      {"set 10.0.0.1 tpc 200", "-128 to 127", "Usage: omvela set tpc"},
      {"set 10.0.0.1 channel 300", "0 to 255", "Usage: omvela set channel"},
      {"set 10.0.0.1 channel 0x24", "0x24", "Usage: omvela set channel"},
      {"set 10.0.0.1 channel -1", "", "Usage: omvela set channel"},
      {"set 10.0.0.1 channel 36 --force", "--force", "Usage: omvela set channel"},
      {"set 10.0.0.1 zone EU", "possible values: none, usa, canada, europe, europe-licensed)", "omvela set zone"},
      {"set 10.0.0.1 mute On", "possible values: on, off", "omvela set mute"},
      {"quenzo 10.0.0.1", "STATE", "Usage: omvela quenzo"},
      {"channels --zone Europe", "Europe", "Usage: omvela channels"},
      {"name 10.0.0.1 new name", "name", "Usage: omvela name"},
      {"raw 10.0.0.1 16 00", "00", "Usage: omvela raw"},
      {"--dialect 2.2 status", "expected 1, 2.0, 2.1, 3.0 or 4.0", "Usage: omvela"},
      {"status --dialect", "--dialect", "Usage: omvela status"},
      {"--http-port 70000 status", "0 to 65535", "Usage: omvela"},
      {"--xpico-user ad:min wifi status 10.0.0.1", "'ad:min': a Wi-Fi module login name cannot hold a colon",
       "Usage: omvela"},
      {"wifi export 10.0.0.1 --xpico-user=:", "':': a Wi-Fi module login name cannot hold a colon", "Usage: omvela wifi export"},
      {"sim --protocol 5.0", "'5.0': expected 1, 2.0, 2.1, 3.0 or 4.0", "Usage: omvela sim"},
      {"sim --bind 127.0.0.1:10001", "127.0.0.1:10001", "Usage: omvela sim"},
      {"sim --unit TX", "possible values: tx, rx, rp", "Usage: omvela sim"},
      {"wifi frob", "frob", "Usage: omvela wifi"},
      {"wifi --all", "", "Usage: omvela wifi"},
      {"wifi join 10.0.0.1", "--ssid", "Usage: omvela wifi join"},
      {"wifi add --all 10.0.0.1 --ssid Home", "--all", "Usage: omvela wifi add"},
      {"wifi ap 10.0.0.1 --open --passphrase abcdefgh", "", "Usage: omvela wifi ap"},
      {"wifi join 10.0.0.1 --ssid Home --security WPA2", "possible values: none, wpa, wpa2", "omvela wifi join"},
      {"wifi scan 10.0.0.1 --wait 2.5", "2.5", "Usage: omvela wifi scan"},
      {"wifi apply", "FILE", "Usage: omvela wifi apply"},
      {"wifi template extra", "extra", "Usage: omvela wifi template"},
      {"wifi ssid-visible 10.0.0.1", "STATE", "Usage: omvela wifi ssid-visible"},
      // The app's word beside anything else reaches the console tool.
      {"--demo -v", "unrecognized subcommand '--demo'", "Usage: omvela [OPTIONS]"},
      {"-v --demo", "", "Usage: omvela [OPTIONS]"},
      {"--demo status", "--demo", "Usage: omvela status"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.line);
    auto* exit = std::get_if<ParseExit>(&r);
    // Must be an ASSERT, since the lines below dereference the pointer.
    ASSERT_TRUE(exit) << c.line;
    EXPECT_EQ(exit->code, 2) << c.line;
    EXPECT_TRUE(exit->out.empty()) << c.line;
    EXPECT_TRUE(exit->err.starts_with("error: ")) << c.line << "\n" << exit->err;
    EXPECT_NE(exit->err.find(c.message), std::string::npos) << c.line << "\n" << exit->err;
    EXPECT_NE(exit->err.find(c.usage), std::string::npos) << c.line << "\n" << exit->err;
    const bool demo = c.line.find("--demo") != std::string_view::npos;
    // Compares two booleans, so the hint must end the error when the line contains `--demo` and
    // must not end it otherwise.
    EXPECT_EQ(exit->err.ends_with("\n--demo opens the app only as the one argument: omvela --demo\n"), demo)
        << c.line << "\n" << exit->err;
  }
}

// Values that are not numbers, are negative, or are too large for a duration must be refused while
// parsing, before anything converts them.
TEST(Grammar, TimesThatCannotBecomeDurationsAreRefused) {
  for (std::string_view value : {"-1", "nan", "inf", "-inf", "1e300", "1e9", "3s", "", "0x10", "+-1"}) {
    for (std::string_view line : {"discover --time=", "status --time=", "raw 10.0.0.1 16 --listen="}) {
      // The value is glued on after `=` so that \"-1\" or \"-inf\" cannot be taken for an option,
      // and so that the empty value still reaches the parser as `--time=`.
      auto r = parse_words(words(std::string(line) + std::string(value)));
      auto* exit = std::get_if<ParseExit>(&r);
      ASSERT_TRUE(exit) << line << value;
      EXPECT_EQ(exit->code, 2) << line << value;
    }
  }
  // The accepted side of the rule: fractions and exponents are fine, so 2e1 gives 20, and zero is
  // a valid listening time.
  EXPECT_EQ(command<DiscoverArgs>("discover --time 0.5").time, 0.5);
  EXPECT_EQ(command<DiscoverArgs>("discover --time 2e1").time, 20);
  EXPECT_EQ(command<RawArgs>("raw 10.0.0.1 16 --listen 0").listen, 0);
}

// Options of the root are taken before the subcommand, after it and between its arguments, and end
// up in the same fields.
TEST(Grammar, GlobalOptionsAnywhere) {
  // Verbosity is a count added up over all places: `-vv` counts twice, and one before plus one
  // after the subcommand also gives 2.
  EXPECT_EQ(ok("-vv status").verbose, 2);
  EXPECT_EQ(ok("-v -v status").verbose, 2);
  EXPECT_EQ(ok("--verbose status --verbose").verbose, 2);
  EXPECT_EQ(ok("-vvv status").verbose, 3);
  EXPECT_EQ(ok("status").verbose, 0);
  EXPECT_TRUE(ok("status --trace").trace);
  EXPECT_FALSE(ok("status").trace);
  EXPECT_EQ(ok("wifi status 10.0.0.1 -v").verbose, 1);
  EXPECT_EQ(ok("set 10.0.0.1 -v tpc 3 -v").verbose, 2);
  // Short or older version words map to a known protocol: \"2\" means V2_1 and \"1.1\" means V1.
  // Without the option the field stays empty instead of taking a default.
  EXPECT_EQ(ok("--dialect 2 status").dialect, Protocol::V2_1);
  EXPECT_EQ(ok("status --dialect 1.1").dialect, Protocol::V1);
  EXPECT_EQ(ok("status").dialect, std::nullopt);
  EXPECT_EQ(ok("wifi status 10.0.0.1 --http-port 8080").xpico.http_port, 8080);
  EXPECT_EQ(ok("status").xpico.http_port, 80);
  EXPECT_EQ(ok("status").xpico.xpico_user, "admin");
  EXPECT_EQ(ok("name 10.0.0.1 --xpico-user root").xpico.xpico_user, "root");
  // The count stops at 255. Wrapping at eight bits would turn 300 into 44, so this tells the two
  // apart.
  std::vector<std::string> many{"status"};
  for (int i = 0; i < 300; ++i) many.push_back("-v");
  EXPECT_EQ(std::get<Cli>(parse_words(many)).verbose, 255);
}

// Three sources in falling order of rank: the option, then the environment variable, then the
// factory password. Each line adds one source and expects it to win over those before it.
TEST(Grammar, ModulePasswordOptionThenVariableThenFactory) {
  EXPECT_EQ(ok("status").xpico.xpico_password, "factory-secret");
  EXPECT_EQ(ok("status", {{"OMVELA_XPICO_PASSWORD", "from-env"}}).xpico.xpico_password, "from-env");
  EXPECT_EQ(ok("status --xpico-password given", {{"OMVELA_XPICO_PASSWORD", "from-env"}}).xpico.xpico_password, "given");
}

TEST(Grammar, HelpNamesVariablesButNeverShowsSecrets) {
  // The three values share the prefix \"sekret\", so one search of the help text catches a leak of
  // any of them.
  const Env env{{"OMVELA_XPICO_PASSWORD", "sekret-1"}, {"OMVELA_WIFI_PASSPHRASE", "sekret-2"}, {"OMVELA_AP_PASSPHRASE", "sekret-3"}};
  for (std::string_view line : {"--help", "wifi join --help", "wifi ap -h"}) {
    auto r = parse(line, env);
    auto& exit = std::get<ParseExit>(r);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.out.find("sekret"), std::string::npos) << exit.out;
    // The factory password is a default too, but unlike other defaults it must not be printed; the
    // help describes it in words instead.
    EXPECT_EQ(exit.out.find("factory-secret"), std::string::npos) << exit.out;
    EXPECT_NE(exit.out.find("[env: OMVELA_XPICO_PASSWORD]"), std::string::npos) << exit.out;
  }
  EXPECT_NE(std::get<ParseExit>(parse("wifi add -h")).out.find("[env: OMVELA_WIFI_PASSPHRASE]"), std::string::npos);
  EXPECT_NE(std::get<ParseExit>(parse("wifi ap -h")).out.find("[env: OMVELA_AP_PASSPHRASE]"), std::string::npos);
}

// Checks help in its several spellings: `-h`, `--help`, and the word `help` before a subcommand,
// after it, or after its arguments. Each prints to standard output and exits with 0.
TEST(Grammar, HelpTextsAndVersion) {
  struct Case {
    std::string_view line;
    std::vector<std::string_view> shown;
  };
  // Each row lists fragments that must appear, in no set order, so the layout can change without
  // breaking the test. In `-h set` the option comes before the subcommand, so the root's help is
  // shown and not that of `set`.
  const Case cases[] = {
      {"--help",
       {"Control Halvern OMVELA PRO wireless audio units", "Usage: omvela", "Run omvela without a command to open the app",
        "omvela --demo (on its own) to open it with its demo\nsystem of simulated units.", "--dialect DIALECT",
        "--xpico-user XPICO_USER", "[default: admin]",
        "Wi-Fi module web password (the modules' factory one by default) [env: OMVELA_XPICO_PASSWORD]",
        "--http-port HTTP_PORT", "Port of the Wi-Fi modules' web interface, at the unit's IP [default: 80]",
        "Find units on the network", "linking-mode", "help"}},
      {"discover -h", {"Find units on the network", "--time TIME", "Seconds to listen for units [default: 3]", "IP[:PORT]"}},
      {"help discover", {"Usage: omvela discover", "[default: 3]"}},
      {"status --help", {"TARGETS", "Unit addresses (IP or IP:PORT)", "--no-names"}},
      {"set 10.0.0.1 help", {"Usage: omvela set", "Skip the channel-plan checks", "rx-attenuator"}},
      {"set help tpc", {"Usage: omvela set tpc", "Transmit power, -3 to 10 (TX and RP only)"}},
      {"set 10.0.0.1 help zone", {"Regulatory region. Only use the one you are actually in"}},
      {"set 10.0.0.1 zone --help", {"[possible values: none, usa, canada, europe, europe-licensed]"}},
      {"help set delay", {"Audio delay: \"12.5ms\", \"600\" or \"600spl\" (samples), \"10m\", \"33ft\", or \"on\"/\"off\""}},
      {"link -h", {"--tx TX", "The transmitter", "RECEIVERS", "Receivers / repeaters to link to it",
                   "Seconds to wait for the links [default: 60]"}},
      {"raw -h", {"Command bytes, e.g. \"16 00 00 00 00\" (padded with zeros to 5 bytes)", "[default: 2]"}},
      {"sim -h", {"--unit UNITS", "[default: tx rx]", "--protocol PROTOCOL", "[default: 4.0]", "[default: 127.0.0.1]",
                  "[default: 10001]"}},
      {"wifi help", {"Usage: omvela wifi", "ssid-visible", "Print a commented example file for `wifi apply`"}},
      {"wifi help scan", {"Usage: omvela wifi scan", "--wait WAIT", "[default: 5]"}},
      {"-v wifi help export", {"Only these groups, e.g. \"Access Point:ap0\" or \"WLAN Profile;Radio\""}},
      {"wifi join -h", {"--ssid SSID", "--security SECURITY", "[default: wpa2]", "Defaults to ccmp for WPA2 and tkip for WPA"}},
      {"help", {"Usage: omvela [OPTIONS]"}},
      {"-h set", {"Usage: omvela [OPTIONS]"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.line);
    auto* exit = std::get_if<ParseExit>(&r);
    ASSERT_TRUE(exit) << c.line;
    EXPECT_EQ(exit->code, 0) << c.line;
    EXPECT_TRUE(exit->err.empty()) << c.line;
    for (auto text : c.shown) EXPECT_NE(exit->out.find(text), std::string::npos) << c.line << ": " << text << "\n" << exit->out;
    // The footer belongs to the root's help alone.
    bool root = exit->out.find("Usage: omvela [OPTIONS] SUBCOMMAND") != std::string::npos;
    EXPECT_EQ(exit->out.find("Run omvela without a command") != std::string::npos, root) << c.line;
  }
  auto version = std::get<ParseExit>(parse("--version"));
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "omvela 0.1.1\n");
  EXPECT_EQ(std::get<ParseExit>(parse("-V")).out, "omvela 0.1.1\n");
  // Asking for help on an unknown word is a mistake, not a help request, so it exits with 2.
  EXPECT_EQ(std::get<ParseExit>(parse("help frob")).code, 2);
  // A word alone is answered without the whole grammar; an option before it takes
  // the whole grammar's path. Both must print the same.
  for (auto [quick, whole] : {std::pair{"--help", "--trace --help"}, std::pair{"-h", "--trace -h"},
                              std::pair{"help", "--trace help"}, std::pair{"--version", "--trace --version"},
                              std::pair{"-V", "--trace -V"}}) {
    auto a = std::get<ParseExit>(parse(quick)), b = std::get<ParseExit>(parse(whole));
    // Code and both streams are compared together, so the short path cannot differ even in which
    // stream it writes to.
    EXPECT_EQ(std::tie(a.code, a.out, a.err), std::tie(b.code, b.out, b.err)) << quick;
  }
}

// Finds each setting in the subcommand list of `set --help` and requires some text after its name,
// so a setting added without a description is noticed once its name is in this list.
TEST(Grammar, EverySettingHasItsHelpLine) {
  const std::string help = std::get<ParseExit>(parse("set --help")).out;
  // The search starts at this heading, so a setting's name in the usage or the options above does
  // not count as listed.
  const auto listed = help.find("Subcommands:\n");
  ASSERT_NE(listed, std::string::npos) << help;
  for (std::string_view name : {"channel", "tpc", "delay", "mute", "zone", "rx-attenuator", "auto-reboot"}) {
    // Matches a line break, two spaces, the name and one space. The closing space keeps a short
    // name from matching the start of a longer one.
    const auto at = help.find(fmt::format("\n  {} ", name), listed);
    ASSERT_NE(at, std::string::npos) << name << "\n" << help;
    // Cuts out what follows the name. `at` is the line break, so for \"tpc\" the text starts at at
    // + 6: one break, two spaces and three letters. The length runs to the next line break; if
    // there is none, substr stops at the end of the help.
    const auto line = help.substr(at + 3 + name.size(), help.find('\n', at + 1) - at - 3 - name.size());
    EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << name << " has no help";
  }
}

// A command given nothing to work on shows its help, but on the error stream and with code 2, so a
// script does not take it for success. There is no \"error:\" line, unlike `set` with an address
// but no setting, which the refused forms cover.
TEST(Grammar, BareCommandsThatNeedASubcommandShowTheirHelpAsAnError) {
  for (std::string_view line : {"set", "wifi", "-v set", ""}) {
    auto exit = std::get<ParseExit>(parse(line));
    EXPECT_EQ(exit.code, 2) << line;
    EXPECT_TRUE(exit.out.empty()) << line;
    EXPECT_NE(exit.err.find("Usage: omvela"), std::string::npos) << line;
    EXPECT_EQ(exit.err.find("error:"), std::string::npos) << line << exit.err;
  }
}

TEST(Grammar, SubcommandFields) {
  auto status = command<StatusArgs>("status");
  EXPECT_TRUE(status.targets.empty());
  EXPECT_EQ(status.discover.time, 3);
  EXPECT_FALSE(status.no_names);
  // `--target` takes just one word each time. The address after it is a query target, and the next
  // one falls back to the plain list of targets.
  status = command<StatusArgs>("status 10.0.0.1 --target 10.0.0.255 10.0.0.2 --no-names --time 1");
  EXPECT_EQ(status.targets, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(status.discover.query_targets, (std::vector<std::string>{"10.0.0.255"}));
  EXPECT_TRUE(status.no_names);
  EXPECT_EQ(status.discover.time, 1);

  // Repeating the option collects the values in order; an address may carry a port and is kept as
  // typed.
  auto discover = command<DiscoverArgs>("discover --target 192.168.1.50 --target 192.168.1.51:30718");
  EXPECT_EQ(discover.query_targets, (std::vector<std::string>{"192.168.1.50", "192.168.1.51:30718"}));
  EXPECT_TRUE(command<DiscoverArgs>("discover").query_targets.empty());

  // Single letters pass as addresses here: the grammar stores them as text and does not check that
  // they are addresses.
  auto link = command<LinkArgs>("link --tx A B C");
  EXPECT_EQ(link.tx, "A");
  EXPECT_EQ(link.receivers, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(link.timeout, 60u);
  EXPECT_EQ(command<LinkArgs>("link B --timeout 5 --tx=A").timeout, 5u);

  // Identify without an address is taken: it then only pauses and succeeds.
  EXPECT_TRUE(command<IdentifyArgs>("identify").targets.empty());
  EXPECT_EQ(command<UnlinkArgs>("unlink B A").targets, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(command<QuenzoArgs>("quenzo 10.0.0.1 on").state, StateArg::On);
  EXPECT_EQ(command<LinkingModeArgs>("linking-mode 10.0.0.1 off").state, StateArg::Off);
  EXPECT_EQ(command<RebootArgs>("reboot 10.0.0.1").target, "10.0.0.1");
  EXPECT_EQ(command<WatchArgs>("watch 10.0.0.1:4000").target, "10.0.0.1:4000");

  auto channels = command<ChannelsArgs>("channels");
  EXPECT_FALSE(channels.target);
  EXPECT_FALSE(channels.zone);
  // \"eu\" is a short form of Europe. Words are case-sensitive, so the refused forms include
  // \"EU\" and \"Europe\".
  channels = command<ChannelsArgs>("channels 10.0.0.1 --zone eu");
  EXPECT_EQ(channels.target, "10.0.0.1");
  EXPECT_EQ(channels.zone, ZoneArg::Europe);

  // No name given is kept apart from a name, so the command can tell a request to read from one to
  // write.
  EXPECT_FALSE(command<NameArgs>("name 10.0.0.1").new_name);
  EXPECT_EQ(command<NameArgs>("name 10.0.0.1 Stage").new_name, "Stage");
  // Built as a list because words would split the name in two, and a second loose word after the
  // name is refused.
  EXPECT_EQ(std::get<NameArgs>(std::get<Cli>(parse_words({"name", "10.0.0.1", "Stage left"})).command).new_name,
            "Stage left");

  auto raw = command<RawArgs>("raw 10.0.0.1 16");
  EXPECT_EQ(raw.hex, "16");
  EXPECT_EQ(raw.listen, 2);
}

// Checks that each setting word yields the right alternative with the right value, and that
// `--force` is taken before or after the address.
TEST(Grammar, SetSettings) {
  struct Case {
    std::string_view line;
    Setting want;
    bool force;
  };
  // Negative numbers must be read as values, not options, with or without `--` before them. The
  // grammar accepts -128 for tpc though its help speaks of -3 to 10: here only the range -128 to
  // 127 is enforced.
  const Case cases[] = {
      {"set 10.0.0.1 channel 37", setting::Channel{37}, false},
      {"set --force 10.0.0.1 tpc 9", setting::Tpc{9}, true},
      {"set 10.0.0.1 --force tpc -3", setting::Tpc{-3}, true},
      {"set 10.0.0.1 tpc -- -3", setting::Tpc{-3}, false},
      {"set 10.0.0.1 tpc -128", setting::Tpc{-128}, false},
      {"set 10.0.0.1 delay 12.5ms", setting::Delay{"12.5ms"}, false},
      {"set 10.0.0.1 mute on", setting::Mute{StateArg::On}, false},
      {"set 10.0.0.1 zone eu", setting::Zone{ZoneArg::Europe}, false},
      {"set 10.0.0.1 zone europe-licensed", setting::Zone{ZoneArg::EuropeLicensed}, false},
      {"set 10.0.0.1 rx-attenuator off", setting::RxAttenuator{StateArg::Off}, false},
      {"set 10.0.0.1 auto-reboot on", setting::AutoReboot{StateArg::On}, false},
  };
  // Compares two settings field by field. The index is compared first, which makes the std::get
  // below unable to throw and also tells `mute on` from `auto-reboot on`, since both carry only a
  // state.
  auto same = [](const Setting& a, const Setting& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
          const auto& y = std::get<std::decay_t<decltype(x)>>(b);
          using T = std::decay_t<decltype(x)>;
          // The branches must be `if constexpr`: the discarded ones are not instantiated, so a
          // type without a `state` member still compiles. The last branch serves Mute,
          // RxAttenuator and AutoReboot.
          if constexpr (std::is_same_v<T, setting::Channel>) return x.channel == y.channel;
          else if constexpr (std::is_same_v<T, setting::Tpc>) return x.value == y.value;
          else if constexpr (std::is_same_v<T, setting::Delay>) return x.value == y.value;
          else if constexpr (std::is_same_v<T, setting::Zone>) return x.zone == y.zone;
          else return x.state == y.state;
        },
        a);
  };
  for (const auto& c : cases) {
    auto set = command<SetArgs>(c.line);
    EXPECT_EQ(set.target, "10.0.0.1") << c.line;
    EXPECT_EQ(set.force, c.force) << c.line;
    EXPECT_TRUE(same(set.setting, c.want)) << c.line;
  }
}

// Units may be given as plain words or with `--unit`, and the order on the line is kept even when
// both are mixed.
TEST(Grammar, SimUnitsAsWordsOrOptionsInOrder) {
  auto sim = command<SimArgs>("sim");
  EXPECT_EQ(sim.units, (std::vector<KindArg>{KindArg::Tx, KindArg::Rx}));
  EXPECT_EQ(sim.protocol, Protocol::V4_0);
  EXPECT_EQ(sim.bind.to_string(), "127.0.0.1");
  EXPECT_EQ(sim.port, 10001);
  EXPECT_EQ(command<SimArgs>("sim --unit tx --unit rx --unit rp").units,
            (std::vector<KindArg>{KindArg::Tx, KindArg::Rx, KindArg::Rp}));
  // Naming one unit replaces the default pair of tx and rx; it is not added to it.
  EXPECT_EQ(command<SimArgs>("sim --unit rp").units, (std::vector<KindArg>{KindArg::Rp}));
  EXPECT_EQ(command<SimArgs>("sim rp rx").units, (std::vector<KindArg>{KindArg::Rp, KindArg::Rx}));
  // `--unit` takes one word, so rp after it is a plain word again and still lands last.
  EXPECT_EQ(command<SimArgs>("sim rx --unit tx rp").units, (std::vector<KindArg>{KindArg::Rx, KindArg::Tx, KindArg::Rp}));
  // An IPv6 address is accepted for binding, and port 0 is in range.
  sim = command<SimArgs>("sim --protocol 2 --bind ::1 --port 0");
  EXPECT_EQ(sim.protocol, Protocol::V2_1);
  EXPECT_EQ(sim.bind.to_string(), "::1");
  EXPECT_EQ(sim.port, 0);
}

// Covers the fields of each `wifi` subcommand, including which ones stay empty when nothing is
// given, because the handlers treat an absent value differently from a given one.
TEST(Grammar, WifiSubcommands) {
  auto join = wifi_command<wifi::Join>("wifi join --ssid Home 10.0.0.1 10.0.0.2");
  EXPECT_EQ(join.units.targets, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_FALSE(join.units.all);
  EXPECT_EQ(join.network.ssid, "Home");
  EXPECT_FALSE(join.network.passphrase);
  EXPECT_EQ(join.network.security, SecurityArg::Wpa2);
  // Left empty and not filled with ccmp, since the default depends on the security chosen: ccmp
  // for WPA2, tkip for WPA.
  EXPECT_FALSE(join.network.encryption);
  EXPECT_FALSE(join.no_reboot);

  const Env wifi_env{{"OMVELA_WIFI_PASSPHRASE", "envpass"}, {"OMVELA_AP_PASSPHRASE", "appass12"}};
  // The variable fills in a passphrase missing from the line; the next check shows that one on the
  // line wins.
  EXPECT_EQ(wifi_command<wifi::Join>("wifi join --ssid H 10.0.0.1", wifi_env).network.passphrase, "envpass");
  EXPECT_EQ(wifi_command<wifi::Add>("wifi add --ssid H --passphrase line 10.0.0.1", wifi_env).network.passphrase, "line");
  auto add = wifi_command<wifi::Add>("wifi add --all --ssid H --security wpa --encryption both --no-reboot");
  EXPECT_TRUE(add.units.all);
  EXPECT_EQ(add.network.security, SecurityArg::Wpa);
  EXPECT_EQ(add.network.encryption, EncryptionArg::Both);
  EXPECT_TRUE(add.no_reboot);

  auto forget = wifi_command<wifi::Forget>("wifi forget --all --ssid Old");
  EXPECT_TRUE(forget.units.targets.empty());
  EXPECT_TRUE(forget.units.all);
  EXPECT_EQ(forget.ssid, "Old");

  auto apply = wifi_command<wifi::Apply>("wifi apply wifi.toml 10.0.0.1 10.0.0.2");
  EXPECT_EQ(apply.file, "wifi.toml");
  EXPECT_EQ(apply.units.targets, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  // A file without addresses or `--all` is accepted by the grammar, and the empty list is passed
  // on.
  EXPECT_TRUE(wifi_command<wifi::Apply>("wifi apply wifi.toml").units.targets.empty());

  // The result is dropped: there are no fields to check, and the helper itself reports a line that
  // fails to parse.
  wifi_command<wifi::Template>("wifi template");

  // Asking for no change at all parses well. It is ap_settings that refuses it later, with a
  // message naming the three options.
  auto ap = wifi_command<wifi::Ap>("wifi ap 10.0.0.1");
  EXPECT_FALSE(ap.passphrase);
  EXPECT_FALSE(ap.open);
  EXPECT_FALSE(ap.ssid);
  // The variable alone counts as a password here, so with it set the same line does ask for a
  // change.
  EXPECT_EQ(wifi_command<wifi::Ap>("wifi ap 10.0.0.1", wifi_env).passphrase, "appass12");
  // --open wants no password: the variable does not turn it into a conflict.
  ap = wifi_command<wifi::Ap>("wifi ap 10.0.0.1 --open --ssid Stage", wifi_env);
  EXPECT_TRUE(ap.open);
  EXPECT_FALSE(ap.passphrase);
  EXPECT_EQ(ap.ssid, "Stage");

  EXPECT_EQ(wifi_command<wifi::Scan>("wifi scan 10.0.0.1").wait, 5u);
  EXPECT_EQ(wifi_command<wifi::Scan>("wifi scan 10.0.0.1 --wait 2").wait, 2u);
  EXPECT_EQ(wifi_command<wifi::SsidVisible>("wifi ssid-visible 10.0.0.1 on").state, StateArg::On);
  // `exp.status` selects which of the two exports is asked for, and the group is kept as plain
  // text; encoding it is left to the handler.
  auto exp = wifi_command<wifi::Export>("wifi export 10.0.0.1 --group Radio --status");
  EXPECT_EQ(exp.group, "Radio");
  EXPECT_TRUE(exp.status);
  EXPECT_FALSE(wifi_command<wifi::Export>("wifi export 10.0.0.1").group);
  EXPECT_EQ(wifi_command<wifi::Reboot>("wifi reboot 10.0.0.1").target, "10.0.0.1");
  EXPECT_EQ(wifi_command<wifi::Status>("wifi status 10.0.0.1").target, "10.0.0.1");
}

}  // namespace
}  // namespace omvela::cli
