/*
 * Turns the words of a command line into a typed Cli, or into the text and exit code to end with.
 * One Grammar object holds a CLI11 tree together with the plain strings and flags its options
 * write to; CLI11 checks the words, and read() then converts the stored strings, choosing the
 * reader by the subcommand that was reached. Several subcommands write to the same members, which
 * works because a parse accepts one command and, below set and wifi, one nested command.
 * Environment variables are looked up in the reading step, not by CLI11.
 */
#include "cli/src/lib/grammar.hpp"

#include "build_settings.hpp"
#include "cli/src/lib/arg_readers.hpp"
#include "cli/src/lib/grammar_parts.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

namespace omvela::cli {
namespace {

using CLI::App;
using CLI::Option;

// Used as a C string from here on, so the characters data() points at must end with a null.
constexpr const char* kXpicoPasswordEnv = unit::kXpicoPasswordEnv.data();
constexpr const char* kWifiPassphraseEnv = "OMVELA_WIFI_PASSPHRASE";
constexpr const char* kApPassphraseEnv = "OMVELA_AP_PASSPHRASE";
constexpr const char* kNoRebootHelp = "Don't restart the module afterwards (the change waits for the next restart)";
constexpr const char* kUnitsHelp = "Unit addresses (IP or IP:PORT)";
constexpr const char* kFooter =
    "Run omvela without a command to open the app, or omvela --demo (on its own) to open it with its demo\n"
    "system of simulated units.";

// Starts with a newline because it is appended to a finished error text and should stand apart
// from it.
constexpr const char* kDemoAlone = "\n--demo opens the app only as the one argument: omvela --demo\n";

// Carries no newline: the quick answer in parse_cli and parse_exit each add one, so both ways
// print the same.
std::string version_line() { return fmt::format("omvela {}", build::kVersion); }

// The commands, in the order the help lists them.
constexpr std::array<std::pair<const char*, const char*>, 15> kCommands{{
    {"discover", "Find units on the network"},
    {"status", "Show units' status and how they are linked (all discovered units if none are given)"},
    {"watch", "Stay connected to a unit and print every change (Ctrl-C to stop)"},
    {"set", "Change a setting"},
    {"identify", "Blink units' LEDs so you can find them"},
    {"link", "Link receivers and repeaters to a transmitter"},
    {"unlink", "Unlink receivers or repeaters from their transmitter"},
    {"linking-mode", "Turn linking mode on or off (like the link button on the unit)"},
    {"quenzo", "Turn Quenzo mode on or off. The unit restarts"},
    {"reboot", "Restart a unit"},
    {"channels", "Show which channels a zone allows (the unit's zone if a unit is given)"},
    {"name", "Show or change a unit's name (stored on its Wi-Fi module)"},
    {"wifi", "Wi-Fi module setup: the networks units join, their own access point"},
    {"raw", "Send a raw 5-byte command and print everything that comes back"},
    {"sim", "Run simulated units to try the tool without hardware"},
}};

// The options every command line may carry, before or after any subcommand name.
// They are declared again on every subcommand, all writing here.
struct Globals {
  bool trace = false;
  // A sum over the root and the subcommands, not the count of one of them.
  unsigned verbose = 0;
  // The optionals tell "not given" from a value. read() supplies "admin" for a missing user, and
  // leaves the Cli's own dialect and port as they are when these are empty.
  std::optional<std::string> dialect;
  std::optional<std::string> xpico_user;
  std::optional<std::string> xpico_password;
  std::optional<std::string> http_port;
};

struct DiscoverStore {
  // Kept as text so that the default goes through read_seconds just like a typed value. The help
  // shows its own 3.0, set in add_discover; change both together.
  std::string time = "3";
  std::vector<std::string> targets;
};

struct UnitsStore {
  std::vector<std::string> targets;
  bool all = false;
};

struct NetworkStore {
  std::string ssid;
  std::string passphrase;
  // Set by add_network and owned by the CLI11 app. read_network asks its count(), so a store must
  // have been through add_network before it is read.
  Option* passphrase_opt = nullptr;
  std::string security = "wpa2";
  std::string encryption;
  Option* encryption_opt = nullptr;
};

// Every word of the command line lands in here first, as typed; `read` turns it into
// the typed records once the parse has checked it.
// The root's help needs only the commands' names and one-line descriptions; building
// every command's options for it would cost more than the rest of a `--help`.
enum class Scope { Whole, Outline };

// Owns the parser tree and the storage its options and callbacks point into, so it must stay where
// it was built and cannot be copied. It serves one command line: construct it, parse with root(),
// then call read(). After Scope::Outline the App pointers have not been set, so such an object is
// good for help only and read() must not be called on it.
class Grammar {
 public:
  Grammar(std::shared_ptr<HelpFormatter> formatter, Scope scope);
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  App& root() { return root_; }
  Cli read(const EnvLookup& env, std::string_view default_password);

 private:
  App* sub(App* parent, const char* name, const char* about);
  // Finds a command the constructor made from kCommands. CLI11 throws for an unknown name, so each
  // name passed here must be in that table.
  App* command(const char* name) { return root_.get_subcommand(name); }
  void add_globals(App* app);
  void add_discover(App* app, DiscoverStore& s);
  void add_units(App* app, UnitsStore& s);
  void add_network(App* app, NetworkStore& s);
  NetworkArgs read_network(const NetworkStore& s, const EnvLookup& env);
  Option* add_target(App* app, std::string& dst, const char* name = "TARGET");
  Option* add_state(App* app, std::string& dst);
  template <class E>
  Option* words(Option* opt) {
    return takes_words<E>(opt, *formatter_);
  }
  void build_set();
  void build_wifi();

  CliCommand read_command(const EnvLookup& env);
  WifiCommand read_wifi(App* which, const EnvLookup& env);
  Setting read_setting(App* which);
  std::vector<KindArg> read_sim_units();

  std::shared_ptr<HelpFormatter> formatter_;
  // Owns every App and Option that the raw pointers below refer to, so nothing here deletes them.
  App root_{"Control Halvern OMVELA PRO wireless audio units", "omvela"};
  // The callbacks made in add_globals hold a reference to this member.
  Globals g_;

  App *discover_, *status_, *watch_, *set_, *identify_, *link_, *unlink_, *linking_mode_, *quenzo_, *reboot_,
      *channels_, *name_, *wifi_, *raw_, *sim_;

  DiscoverStore discover_args_, status_discover_;
  std::vector<std::string> status_targets_;
  bool no_names_ = false;
  std::string target_;  // the one TARGET of whichever subcommand takes it
  std::string state_;
  std::vector<std::string> targets_;
  std::string tx_, timeout_ = "60";
  Option *channels_target_ = nullptr, *channels_zone_ = nullptr, *new_name_opt_ = nullptr;
  std::string zone_, new_name_, hex_, listen_ = "2";
  // One store for each way of naming units; read_sim_units merges them back into the order typed.
  std::vector<std::string> sim_unit_opts_, sim_unit_words_;
  Option *sim_unit_opt_ = nullptr, *sim_unit_pos_ = nullptr;
  // These initial values are the defaults in effect. The default_str texts in the constructor only
  // show them in the help, so a change has to be made in both places.
  std::string protocol_ = "4.0", bind_ = "127.0.0.1", port_ = "10001";

  // set
  bool force_ = false;
  App *channel_, *tpc_, *delay_, *mute_, *zone_set_, *rx_attenuator_, *auto_reboot_;
  // Written by whichever setting was named; its type is known only from the App, in read_setting.
  std::string setting_value_;

  // wifi
  App *w_status_, *w_scan_, *w_join_, *w_add_, *w_forget_, *w_apply_, *w_template_, *w_ap_, *w_ssid_visible_,
      *w_export_, *w_reboot_;
  // ssid_ serves both `wifi forget`, where it is required, and `wifi ap`, where ap_ssid_opt_ tells
  // whether it was given.
  std::string wait_ = "5", ssid_, file_, group_;
  Option *ap_passphrase_opt_ = nullptr, *ap_ssid_opt_ = nullptr, *group_opt_ = nullptr;
  std::string ap_passphrase_;
  bool no_reboot_ = false, open_ = false, export_status_ = false;
  // One store is enough for all the wifi commands that take units, since it holds values only and
  // no Option pointers.
  UnitsStore units_;
  // Join and add need a store each, because a store also keeps the Option pointers of its app.
  // With a shared one, the second add_network would overwrite the pointers of the first, and a
  // --passphrase given to `wifi join` would be counted on the option of `wifi add` and taken as
  // not given.
  NetworkStore join_network_, add_network_;
};

// A subcommand made here accepts the global options after its own name as well. One made with
// add_subcommand directly, like the help word, does not.
App* Grammar::sub(App* parent, const char* name, const char* about) {
  App* app = parent->add_subcommand(name, about);
  add_globals(app);
  return app;
}

// Declares the global options on one app. They use callbacks because many apps write to the same
// g_: CLI11 runs a callback only where the option was given, so an app without it leaves the value
// from another app alone.
void Grammar::add_globals(App* app) {
  auto& g = g_;
  // On a subcommand the global options get a heading of their own, apart from the options that
  // belong to that command.
  const char* group = app == &root_ ? "Options" : "Global options";
  app->add_flag_callback("--trace", [&g] { g.trace = true; }, "Log every byte sent and received")->group(group);
  // CLI11 passes the number of times the flag was given to this app. `omvela -v status -vv` calls
  // it with 1 for the root and 2 for status, so verbose ends at 3; a plain assignment would lose
  // one of the two counts.
  app->add_flag_function("-v,--verbose", [&g](std::int64_t n) { g.verbose += static_cast<unsigned>(n); },
                         "More logging (-v, -vv)")
      ->group(group);
  app->add_option_function<std::string>(
         "--dialect", [&g](const std::string& v) { g.dialect = v; },
         "Force a protocol version (1, 2.0, 2.1, 3.0, 4.0) instead of the one the firmware implies")
      ->type_name("DIALECT")
      ->check(dialect_validator())
      ->group(group);
  // default_str only puts "admin" in the help. The value used comes from value_or in read(), so
  // the two must be kept alike.
  app->add_option_function<std::string>(
         "--xpico-user", [&g](const std::string& v) { g.xpico_user = v; },
         "Wi-Fi module web login (the app's built-in one by default)")
      ->type_name("XPICO_USER")
      ->default_str("admin")
      ->check(xpico_user_validator())
      ->group(group);
  // The factory password is never shown: only the variable that can replace it.
  Option* password = app->add_option_function<std::string>(
                            "--xpico-password", [&g](const std::string& v) { g.xpico_password = v; },
                            "Wi-Fi module web password (the modules' factory one by default)")
                         ->type_name("XPICO_PASSWORD")
                         ->group(group);
  // The variable is shown in the help only; its value is fetched in read().
  formatter_->note_env(password, kXpicoPasswordEnv);
  app->add_option_function<std::string>("--http-port", [&g](const std::string& v) { g.http_port = v; },
                                        "Port of the Wi-Fi modules' web interface, at the unit's IP")
      ->type_name("HTTP_PORT")
      ->default_str("80")
      ->check(unsigned_validator(65535))
      ->group(group);
}

void Grammar::add_discover(App* app, DiscoverStore& s) {
  app->add_option("--time", s.time, "Seconds to listen for units")
      ->type_name("TIME")
      ->default_str(default_text(3.0))
      ->check(seconds_validator());
  // Each --target takes exactly one value, and take_all keeps the values of all its uses. In
  // `status --target A B`, A becomes a discovery target and B stays a unit for TARGETS; without
  // these limits the option, being a vector, would swallow both.
  app->add_option("--target", s.targets, "Send the discovery query here instead of broadcasting (repeatable)")
      ->type_name("IP[:PORT]")
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all();
}

// Giving both unit addresses and --all is refused by the parse. Giving neither is not: the command
// then gets an empty list with all set to false.
void Grammar::add_units(App* app, UnitsStore& s) {
  Option* targets = app->add_option("TARGETS", s.targets, kUnitsHelp)->type_name("");
  app->add_flag("--all", s.all, "Every unit that answers discovery on this network")->excludes(targets);
}

void Grammar::add_network(App* app, NetworkStore& s) {
  app->add_option("--ssid", s.ssid)->type_name("SSID")->required();
  s.passphrase_opt = app->add_option("--passphrase", s.passphrase)->type_name("PASSPHRASE");
  formatter_->note_env(s.passphrase_opt, kWifiPassphraseEnv);
  words<SecurityArg>(app->add_option("--security", s.security)->type_name("SECURITY")->default_str("wpa2"));
  // No default is stored here: the cipher depends on the security chosen, so read_network leaves
  // it unset unless the option was given.
  s.encryption_opt = words<EncryptionArg>(
      app->add_option("--encryption", s.encryption, "Defaults to ccmp for WPA2 and tkip for WPA")->type_name("ENCRYPTION"));
}

// A name without dashes declares a positional. CLI11 fills positionals in the order they are
// declared, so this has to be called before STATE, NEW_NAME or HEX is added to the same command.
Option* Grammar::add_target(App* app, std::string& dst, const char* name) {
  return app->add_option(name, dst)->type_name("")->required();
}

Option* Grammar::add_state(App* app, std::string& dst) {
  return words<StateArg>(app->add_option("STATE", dst)->type_name("")->required());
}

// Builds the tree from the outside in: root options, then all the commands by name, then the
// options of each command. The outline stops after the names.
Grammar::Grammar(std::shared_ptr<HelpFormatter> formatter, Scope scope) : formatter_(std::move(formatter)) {
  // Has to come before the first subcommand is made. CLI11 copies the parent's formatter into a
  // new subcommand, and usage and help texts are later made with the formatter of the command they
  // are about.
  root_.formatter(formatter_);
  root_.set_version_flag("-V,--version", version_line(), "Print version");
  add_globals(&root_);
  for (auto [name, about] : kCommands) sub(&root_, name, about);
  add_help_word(&root_);
  // Exactly one command: none at all is a RequiredError, which parse_exit handles, and
  // read_command can rely on the first entry being there.
  root_.require_subcommand(1);
  // The App pointers are set only below this point.
  if (scope == Scope::Outline) {
    root_.footer(kFooter);
    return;
  }

  discover_ = command("discover");
  add_discover(discover_, discover_args_);

  status_ = command("status");
  // Not required: without words the list stays empty, and StatusArgs carries the discovery
  // settings beside it.
  status_->add_option("TARGETS", status_targets_, kUnitsHelp)->type_name("");
  add_discover(status_, status_discover_);
  status_->add_flag("--no-names", no_names_, "Don't read unit names from the Wi-Fi modules");

  watch_ = command("watch");
  add_target(watch_, target_);

  build_set();

  identify_ = command("identify");
  // Unlike unlink, which requires at least one target, identify passes the parse without any and
  // hands on an empty list.
  identify_->add_option("TARGETS", targets_)->type_name("");

  link_ = command("link");
  link_->add_option("--tx", tx_, "The transmitter")->type_name("TX")->required();
  link_->add_option("RECEIVERS", targets_, "Receivers / repeaters to link to it")->type_name("")->required();
  link_->add_option("--timeout", timeout_, "Seconds to wait for the links")
      ->type_name("TIMEOUT")
      ->default_str("60")
      ->check(whole_seconds_validator());

  unlink_ = command("unlink");
  unlink_->add_option("TARGETS", targets_)->type_name("")->required();

  linking_mode_ = command("linking-mode");
  add_target(linking_mode_, target_);
  add_state(linking_mode_, state_);

  quenzo_ = command("quenzo");
  add_target(quenzo_, target_);
  add_state(quenzo_, state_);

  reboot_ = command("reboot");
  add_target(reboot_, target_);

  channels_ = command("channels");
  // Declared without add_target because it may be left out here. The Option is kept so that
  // read_command can pass nullopt instead of an empty string.
  channels_target_ = channels_->add_option("TARGET", target_)->type_name("");
  channels_zone_ = words<ZoneArg>(channels_->add_option("--zone", zone_)->type_name("ZONE"));

  name_ = command("name");
  add_target(name_, target_);
  // Optional as well; whether the command got a new name is decided by the option's count, not by
  // the text.
  new_name_opt_ = name_->add_option("NEW_NAME", new_name_)->type_name("");

  build_wifi();

  raw_ = command("raw");
  add_target(raw_, target_);
  // HEX is one word, so bytes separated by spaces must be quoted: `raw TARGET 16 00` leaves 00
  // over, and the parse refuses it.
  raw_->add_option("HEX", hex_, "Command bytes, e.g. \"16 00 00 00 00\" (padded with zeros to 5 bytes)")
      ->type_name("")
      ->required();
  raw_->add_option("--listen", listen_, "Seconds to keep listening")
      ->type_name("LISTEN")
      ->default_str(default_text(2.0))
      ->check(seconds_validator());

  sim_ = command("sim");
  constexpr const char* kSimUnitsHelp = "Units to simulate, in order (tx, rx, rp). The first TX starts linked to the others";
  // Units are taken both as words and with --unit, in the order they are given.
  sim_unit_pos_ = words<KindArg>(
      sim_->add_option("UNITS", sim_unit_words_, kSimUnitsHelp)->type_name("")->default_str("tx rx"));
  // One value for each use, as with --target: in `sim --unit tx rx` the rx goes to UNITS. The
  // result is still tx, rx, because read_sim_units goes by the order of the words.
  sim_unit_opt_ = words<KindArg>(sim_->add_option("--unit", sim_unit_opts_, kSimUnitsHelp)
                                     ->type_name("UNITS")
                                     ->default_str("tx rx")
                                     ->expected(1)
                                     ->allow_extra_args(false)
                                     ->take_all());
  sim_->add_option("--protocol", protocol_, "Protocol version to simulate")
      ->type_name("PROTOCOL")
      ->default_str("4.0")
      ->check(dialect_validator());
  sim_->add_option("--bind", bind_, "Address to listen on")->type_name("BIND")->default_str("127.0.0.1")->check(ip_validator());
  sim_->add_option("--port", port_, "Port of the first unit; further units use the following ports")
      ->type_name("PORT")
      ->default_str("10001")
      ->check(unsigned_validator(65535));

  // Set last: subcommands copy the footer of their parent when they are made.
  root_.footer(kFooter);
}

// Builds `set TARGET SETTING VALUE`: the target belongs to set itself, and each setting is a
// nested subcommand with one positional for its value.
void Grammar::build_set() {
  set_ = command("set");
  add_target(set_, target_);
  set_->add_flag("--force", force_, "Skip the channel-plan checks");
  // Each setting takes one word; `set` reads it by the setting's type.
  auto setting = [&](App*& app, const char* name, const char* about, const char* value_name) {
    // app refers to the member pointer, so the new subcommand is stored where read_setting looks
    // for it.
    app = sub(set_, name, about);
    // All settings write to the same string. That is sound only while set accepts a single
    // setting, as require_subcommand below ensures.
    return app->add_option(value_name, setting_value_)->type_name("")->required();
  };
  // The check covers only what the 8-bit field can hold, not the list in the help: 50 passes the
  // parse.
  setting(channel_, "channel", "5 GHz channel: 36 40 44 48 149 153 157 161 165", "CHANNEL")
      ->check(unsigned_validator(255));
  // The same here: the range is that of a signed 8-bit number, wider than the -3 to 10 the help
  // names.
  setting(tpc_, "tpc", "Transmit power, -3 to 10 (TX and RP only)", "VALUE")->check(signed_validator(-128, 127));
  // No check is attached. The value may be a number, a number with a unit, or on/off, and
  // read_setting hands it on as typed.
  setting(delay_, "delay",
          "Audio delay: \"12.5ms\", \"600\" or \"600spl\" (samples), \"10m\", \"33ft\", or \"on\"/\"off\"", "VALUE");
  words<StateArg>(setting(mute_, "mute", "Mute the audio (on) or let it play (off)", "STATE"));
  words<ZoneArg>(setting(zone_set_, "zone", "Regulatory region. Only use the one you are actually in", "ZONE"));
  words<StateArg>(setting(rx_attenuator_, "rx-attenuator", "Receiver input attenuator (for very short distances)", "STATE"));
  words<StateArg>(setting(auto_reboot_, "auto-reboot", "Automatic restart of the unit (protocol 4.0 firmware only)", "STATE"));
  add_help_word(set_);
  set_->require_subcommand(1);
}

// Builds the commands below wifi. They share target_, units_, ssid_ and no_reboot_, so a reader
// must use only the members that its own command declared.
void Grammar::build_wifi() {
  wifi_ = command("wifi");
  w_status_ = sub(wifi_, "status", "Module firmware, its own access point and its connection to your network");
  add_target(w_status_, target_);

  w_scan_ = sub(wifi_, "scan", "List the networks the module can see");
  add_target(w_scan_, target_);
  w_scan_->add_option("--wait", wait_)->type_name("WAIT")->default_str("5")->check(whole_seconds_validator());

  w_join_ = sub(wifi_, "join", "Make units join one Wi-Fi network (replaces their saved networks; the module restarts)");
  w_add_ = sub(wifi_, "add",
               "Save one more network for units to join when it is in range, keeping the others (at most 4 per unit; "
               "the module restarts)");
  // Both commands take the same options and units; only the network store differs, and the record
  // read_wifi makes from it.
  for (auto [app, network] : {std::pair{w_join_, &join_network_}, std::pair{w_add_, &add_network_}}) {
    add_units(app, units_);
    add_network(app, *network);
    app->add_flag("--no-reboot", no_reboot_, kNoRebootHelp);
  }

  w_forget_ = sub(wifi_, "forget", "Delete a saved network from units (the module restarts)");
  add_units(w_forget_, units_);
  w_forget_->add_option("--ssid", ssid_)->type_name("SSID")->required();
  w_forget_->add_flag("--no-reboot", no_reboot_, kNoRebootHelp);

  w_apply_ = sub(wifi_, "apply", "Give units the networks (and access point password) listed in a file; see `wifi template`");
  // Declared before the units so that the first word is the file: `wifi apply wifi.toml A B` reads
  // wifi.toml for units A and B.
  w_apply_->add_option("FILE", file_, "The file, e.g. wifi.toml")->type_name("")->required();
  add_units(w_apply_, units_);
  w_apply_->add_flag("--no-reboot", no_reboot_, kNoRebootHelp);

  w_template_ = sub(wifi_, "template", "Print a commented example file for `wifi apply`");

  w_ap_ = sub(wifi_, "ap",
              "Set or remove the password of units' own access points, or rename one. Takes effect at once; a computer "
              "joined to that access point is disconnected");
  add_units(w_ap_, units_);
  // Kept for two uses: --open excludes it, and read_wifi asks whether it was given.
  ap_passphrase_opt_ =
      w_ap_->add_option("--passphrase", ap_passphrase_, "New WPA2 password, 8 to 63 characters")->type_name("PASSPHRASE");
  formatter_->note_env(ap_passphrase_opt_, kApPassphraseEnv);
  // This bars only the option --passphrase. A passphrase from the environment is unknown to CLI11
  // and is dealt with in read_wifi.
  w_ap_->add_flag("--open", open_, "Remove the password, so anyone in range can join (how the units ship)")
      ->excludes(ap_passphrase_opt_);
  ap_ssid_opt_ = w_ap_->add_option("--ssid", ssid_, "New name for the access point (one unit at a time)")->type_name("SSID");

  w_ssid_visible_ = sub(wifi_, "ssid-visible", "Show or hide the SSID of the unit's own access point");
  add_target(w_ssid_visible_, target_);
  add_state(w_ssid_visible_, state_);

  w_export_ = sub(wifi_, "export", "Print the module's configuration (or status) as XML. Passwords are not included");
  add_target(w_export_, target_);
  group_opt_ = w_export_->add_option("--group", group_, "Only these groups, e.g. \"Access Point:ap0\" or \"WLAN Profile;Radio\"")
                   ->type_name("GROUP");
  w_export_->add_flag("--status", export_status_, "Export status instead of configuration");

  w_reboot_ = sub(wifi_, "reboot", "Restart the Wi-Fi module");
  add_target(w_reboot_, target_);

  add_help_word(wifi_);
  // Exactly one nested command, which read_command picks with at(0).
  wifi_->require_subcommand(1);
}

// ---- reading ----------------------------------------------------------------------

// The parse has checked every word, so a reader that still refuses one is a fault of
// this grammar; it is reported as an argument error against the whole command.
template <class T>
T checked(std::optional<T> value, const std::string& what) {
  // ConversionError is a ParseError, so parse_cli reports it like any refusal of the parser, with
  // the usage of the command reached and exit code 2.
  if (!value) throw CLI::ConversionError(fmt::format("cannot read {}", what));
  return *value;
}

template <class E>
E word(const std::string& text) {
  return checked(parse_value_word<E>(text), text);
}

// Goes by the option's count and not by the text. The string may have a default or be shared with
// another command, so its content does not tell whether the user gave it.
std::optional<std::string> given(const Option* opt, const std::string& value) {
  if (opt->count() == 0) return std::nullopt;
  return value;
}

// Valid only after a successful parse of root(): before that no subcommand is recorded, and
// read_command's at(0) would throw. The environment is asked only here and in the readers called
// from here.
Cli Grammar::read(const EnvLookup& env, std::string_view default_password) {
  Cli cli;
  cli.trace = g_.trace;
  // Clamped before the cast, since a bare cast would wrap: 300 uses of -v give 255 and not 44.
  cli.verbose = static_cast<std::uint8_t>(std::min(g_.verbose, 255u));
  if (g_.dialect) cli.dialect = checked(parse_dialect(*g_.dialect), *g_.dialect);
  cli.xpico.xpico_user = g_.xpico_user.value_or("admin");
  cli.xpico.xpico_password = unit::choose_xpico_password(g_.xpico_password, env(kXpicoPasswordEnv), default_password);
  // The limit is the one the validator used, so the cast to 16 bits cannot cut anything off.
  if (g_.http_port)
    cli.xpico.http_port = static_cast<std::uint16_t>(checked(read_unsigned(*g_.http_port, 65535), *g_.http_port));
  cli.command = read_command(env);
  return cli;
}

// Finds the command by comparing the App that was parsed with the pointers set in the constructor.
// A new command therefore needs three things: an entry in kCommands, its options in the
// constructor, and a branch here.
CliCommand Grammar::read_command(const EnvLookup& env) {
  App* which = root_.get_subcommands().at(0);
  // Shared by discover and status, which have the same discovery options in separate stores.
  auto discover = [](const DiscoverStore& s) {
    return DiscoverArgs{checked(read_seconds(s.time), s.time), s.targets};
  };
  if (which == discover_) return discover(discover_args_);
  if (which == status_) return StatusArgs{status_targets_, discover(status_discover_), no_names_};
  if (which == watch_) return WatchArgs{target_};
  // The setting is the subcommand parsed below set_, so it is read from set_ and not from the
  // root.
  if (which == set_) return SetArgs{target_, read_setting(set_->get_subcommands().at(0)), force_};
  if (which == identify_) return IdentifyArgs{targets_};
  if (which == link_) return LinkArgs{tx_, targets_, checked(read_whole_seconds(timeout_), timeout_)};
  if (which == unlink_) return UnlinkArgs{targets_};
  if (which == linking_mode_) return LinkingModeArgs{target_, word<StateArg>(state_)};
  if (which == quenzo_) return QuenzoArgs{target_, word<StateArg>(state_)};
  if (which == reboot_) return RebootArgs{target_};
  if (which == channels_) {
    // Both fields stay nullopt when not given, so the command can tell apart a unit, a zone, both
    // or neither.
    ChannelsArgs args{given(channels_target_, target_), std::nullopt};
    if (channels_zone_->count()) args.zone = word<ZoneArg>(zone_);
    return args;
  }
  if (which == name_) return NameArgs{target_, given(new_name_opt_, new_name_)};
  if (which == wifi_) return WifiArgs{read_wifi(wifi_->get_subcommands().at(0), env)};
  if (which == raw_) return RawArgs{target_, hex_, checked(read_seconds(listen_), listen_)};
  if (which == sim_) {
    SimArgs args;
    // Without any units typed, SimArgs keeps its own initial list; the "tx rx" in the grammar is
    // only the text shown in the help.
    if (auto units = read_sim_units(); !units.empty()) args.units = std::move(units);
    args.protocol = checked(parse_dialect(protocol_), protocol_);
    args.bind = checked(parse_ip(bind_), bind_);
    args.port = static_cast<std::uint16_t>(checked(read_unsigned(port_, 65535), port_));
    return args;
  }
  // Reached by a command that is declared but has no branch above; the user sees it as an argument
  // error.
  throw CLI::ConversionError(fmt::format("no reader for {}", which->get_name()));
}

// Merges the two stores. For `sim tx --unit rp rx` the words hold tx and rx and the options hold
// rp; the parse order is word, option, word, so the result is tx, rp, rx.
std::vector<KindArg> Grammar::read_sim_units() {
  // parse_order holds one entry per value given, so words and --unit keep their order.
  std::vector<KindArg> units;
  std::size_t next_opt = 0, next_word = 0;
  // The order also lists the other options of sim, such as --port. They match neither pointer and
  // are passed over.
  for (const Option* opt : sim_->parse_order()) {
    // The index moves on only when a value is taken, and the size test keeps it inside the store
    // if the order ever has more entries than values.
    if (opt == sim_unit_opt_ && next_opt < sim_unit_opts_.size()) units.push_back(word<KindArg>(sim_unit_opts_[next_opt++]));
    if (opt == sim_unit_pos_ && next_word < sim_unit_words_.size()) units.push_back(word<KindArg>(sim_unit_words_[next_word++]));
  }
  return units;
}

// Gives the shared text its type, going by the setting that was parsed. The number limits repeat
// those of the validators in build_set, which keeps the casts to 8 bits exact; widen one and the
// other has to follow, along with the field.
Setting Grammar::read_setting(App* which) {
  const std::string& v = setting_value_;
  if (which == channel_) return setting::Channel{static_cast<std::uint8_t>(checked(read_unsigned(v, 255), v))};
  if (which == tpc_) return setting::Tpc{static_cast<std::int8_t>(checked(read_signed(v, -128, 127), v))};
  // Passed on as text: turning it into samples, or into on or off, is left to the command.
  if (which == delay_) return setting::Delay{v};
  if (which == mute_) return setting::Mute{word<StateArg>(v)};
  if (which == zone_set_) return setting::Zone{word<ZoneArg>(v)};
  if (which == rx_attenuator_) return setting::RxAttenuator{word<StateArg>(v)};
  if (which == auto_reboot_) return setting::AutoReboot{word<StateArg>(v)};
  throw CLI::ConversionError(fmt::format("no reader for {}", which->get_name()));
}

// s must be the store of the command that was parsed, since the counts are taken from the options
// it points to.
NetworkArgs Grammar::read_network(const NetworkStore& s, const EnvLookup& env) {
  NetworkArgs n{s.ssid, given(s.passphrase_opt, s.passphrase), word<SecurityArg>(s.security), std::nullopt};
  // The option wins over the variable. With neither, the passphrase stays unset and the reading
  // still succeeds, so the command has to cope with a missing one.
  if (!n.passphrase) n.passphrase = env(kWifiPassphraseEnv);
  if (s.encryption_opt->count()) n.encryption = word<EncryptionArg>(s.encryption);
  return n;
}

// Same scheme as read_command, one level down: which is the subcommand parsed below wifi_.
WifiCommand Grammar::read_wifi(App* which, const EnvLookup& env) {
  // Made before the command is known; for commands that take no units it is just empty and not
  // used.
  Units units{units_.targets, units_.all};
  if (which == w_status_) return wifi::Status{target_};
  if (which == w_scan_) return wifi::Scan{target_, checked(read_whole_seconds(wait_), wait_)};
  if (which == w_join_) return wifi::Join{units, read_network(join_network_, env), no_reboot_};
  if (which == w_add_) return wifi::Add{units, read_network(add_network_, env), no_reboot_};
  if (which == w_forget_) return wifi::Forget{units, ssid_, no_reboot_};
  if (which == w_apply_) return wifi::Apply{std::filesystem::path(file_), units, no_reboot_};
  if (which == w_template_) return wifi::Template{};
  if (which == w_ap_) {
    // given() yields nullopt for each option left out, so renaming the access point alone does not
    // look like a request to set an empty password.
    wifi::Ap ap{units, given(ap_passphrase_opt_, ap_passphrase_), open_, given(ap_ssid_opt_, ssid_)};
    // --open asks for no password: a passphrase left in the environment is not a
    // second, conflicting request.
    if (!ap.passphrase && !ap.open) ap.passphrase = env(kApPassphraseEnv);
    return ap;
  }
  if (which == w_ssid_visible_) return wifi::SsidVisible{target_, word<StateArg>(state_)};
  if (which == w_export_) return wifi::Export{target_, given(group_opt_, group_), export_status_};
  if (which == w_reboot_) return wifi::Reboot{target_};
  throw CLI::ConversionError(fmt::format("no reader for {}", which->get_name()));
}

}  // namespace

// Tries the cheap answers first, then builds the whole grammar, looks for the word help, and
// parses last. The result is either a Cli or a ParseExit; errors CLI11 raises while parsing or
// reading do not leave this function.
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args, const EnvLookup& env,
                                       std::string_view default_password) {
  // The commonest quick questions are answered without the whole grammar and
  // without the parser's exception.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) return ParseExit{0, version_line() + "\n", ""};
  auto formatter = std::make_shared<HelpFormatter>();
  // Only a lone help word takes this path. Help for a command, as in `wifi --help`, needs that
  // command's options and so the whole grammar.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    Grammar outline(formatter, Scope::Outline);
    // All three spellings become the word "help", because help_word_request steps over anything
    // that starts with a dash.
    const std::string help_word[] = {"help"};
    if (auto help = help_word_request(outline.root(), help_word)) return *help;
  }
  Grammar grammar(formatter, Scope::Whole);
  App& root = grammar.root();
  // Has to come before the parse, which has no reader for the help subcommand and would check the
  // other words first.
  if (auto help = help_word_request(root, args)) return *help;
  ParseExit refused;
  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    root.parse(reversed);
    // Inside the try because the readers throw ConversionError, which is to be reported like an
    // error of the parse itself.
    return grammar.read(env, default_password);
  } catch (const CLI::ParseError& e) {
    // CLI11 also signals a request for help or the version by an exception, so the code set here
    // can be 0. The handler for ParseError must stand before the one for its base class Error.
    refused = parse_exit(root, e);
  } catch (const CLI::Error& e) {
    refused = ParseExit{2, "", fmt::format("error: {}\n", e.what())};
  }
  // "--demo" with anything beside it reaches the console tool, which has no such
  // option; say how the app is opened instead of leaving the user with the parser's word.
  if (refused.code != 0 && std::ranges::find(args, "--demo") != args.end()) refused.err += kDemoAlone;
  return refused;
}

}  // namespace omvela::cli
