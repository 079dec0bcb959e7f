#pragma once
// What a successful parse of the command line holds: the global options, the Wi-Fi
// module login, and one subcommand with its arguments. Unit addresses, hex, delays
// and names stay text here; each command reads them itself and reports its own error.
#include "client/src/model/model.hpp"
#include "client/src/unit/login.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace omvela::cli {

// ---- value words ------------------------------------------------------------------

enum class StateArg : std::uint8_t { On, Off };
enum class KindArg : std::uint8_t { Tx, Rx, Rp };
enum class ZoneArg : std::uint8_t { None, Usa, Canada, Europe, EuropeLicensed };
enum class SecurityArg : std::uint8_t { None, Wpa, Wpa2 };
enum class EncryptionArg : std::uint8_t { Ccmp, Tkip, Both };

// One word a value enumeration accepts. Unlisted words are aliases: accepted, never
// shown in help or errors.
template <class E>
struct ValueWord {
  std::string_view word;
  E value;
  bool listed = true;
};

template <class E>
std::span<const ValueWord<E>> value_words();
template <>
std::span<const ValueWord<StateArg>> value_words<StateArg>();
template <>
std::span<const ValueWord<KindArg>> value_words<KindArg>();
template <>
std::span<const ValueWord<ZoneArg>> value_words<ZoneArg>();
template <>
std::span<const ValueWord<SecurityArg>> value_words<SecurityArg>();
template <>
std::span<const ValueWord<EncryptionArg>> value_words<EncryptionArg>();

// Exact, case-sensitive match against every word and alias.
template <class E>
std::optional<E> parse_value_word(std::string_view text) {
  for (const auto& w : value_words<E>())
    if (w.word == text) return w.value;
  return std::nullopt;
}

// The listed words in order: what help and error texts show.
template <class E>
std::vector<std::string_view> listed_words() {
  std::vector<std::string_view> out;
  for (const auto& w : value_words<E>())
    if (w.listed) out.push_back(w.word);
  return out;
}

// The listed word of a value.
template <class E>
std::string_view word_of(E value) {
  for (const auto& w : value_words<E>())
    if (w.value == value && w.listed) return w.word;
  return {};
}

inline bool to_bool(StateArg s) { return s == StateArg::On; }
DeviceType to_device_type(KindArg k);
Zone to_zone(ZoneArg z);

// The protocol versions a user may type: "2" means 2.1.
std::optional<Protocol> parse_dialect(std::string_view text);
inline constexpr std::string_view kDialectExpected = "expected 1, 2.0, 2.1, 3.0 or 4.0";

// ---- shared groups ----------------------------------------------------------------

// The Wi-Fi module login: --xpico-user, --xpico-password and --http-port.
using XpicoArgs = unit::ModuleLogin;

struct DiscoverArgs {
  double time = 3;  // seconds to listen
  std::vector<std::string> query_targets;
};

// Which units a Wi-Fi change goes to: the addresses, or every unit discovery finds.
struct Units {
  std::vector<std::string> targets;
  bool all = false;
};

struct NetworkArgs {
  std::string ssid;
  std::optional<std::string> passphrase;
  SecurityArg security = SecurityArg::Wpa2;
  std::optional<EncryptionArg> encryption;
};

// ---- set's settings ---------------------------------------------------------------

namespace setting {
struct Channel { std::uint8_t channel = 0; };
struct Tpc { std::int8_t value = 0; };
struct Delay { std::string value; };  // "on", "off" or a delay for parse_delay
struct Mute { StateArg state = StateArg::Off; };
struct Zone { ZoneArg zone = ZoneArg::None; };
struct RxAttenuator { StateArg state = StateArg::Off; };
struct AutoReboot { StateArg state = StateArg::Off; };
}  // namespace setting

using Setting = std::variant<setting::Channel, setting::Tpc, setting::Delay, setting::Mute, setting::Zone,
                             setting::RxAttenuator, setting::AutoReboot>;

// ---- wifi's subcommands -----------------------------------------------------------

namespace wifi {
struct Status { std::string target; };
struct Scan {
  std::string target;
  std::uint64_t wait = 5;  // seconds
};
struct Join {
  Units units;
  NetworkArgs network;
  bool no_reboot = false;
};
struct Add {
  Units units;
  NetworkArgs network;
  bool no_reboot = false;
};
struct Forget {
  Units units;
  std::string ssid;
  bool no_reboot = false;
};
struct Apply {
  std::filesystem::path file;
  Units units;
  bool no_reboot = false;
};
struct Template {};
struct Ap {
  Units units;
  std::optional<std::string> passphrase;
  bool open = false;
  std::optional<std::string> ssid;
};
struct SsidVisible {
  std::string target;
  StateArg state = StateArg::Off;
};
struct Export {
  std::string target;
  std::optional<std::string> group;
  bool status = false;
};
struct Reboot { std::string target; };
}  // namespace wifi

using WifiCommand = std::variant<wifi::Status, wifi::Scan, wifi::Join, wifi::Add, wifi::Forget, wifi::Apply,
                                 wifi::Template, wifi::Ap, wifi::SsidVisible, wifi::Export, wifi::Reboot>;

// ---- the subcommands --------------------------------------------------------------

struct StatusArgs {
  std::vector<std::string> targets;
  DiscoverArgs discover;
  bool no_names = false;
};
struct WatchArgs { std::string target; };
struct SetArgs {
  std::string target;
  Setting setting;
  bool force = false;
};
struct IdentifyArgs { std::vector<std::string> targets; };
struct LinkArgs {
  std::string tx;
  std::vector<std::string> receivers;
  std::uint64_t timeout = 60;  // seconds
};
struct UnlinkArgs { std::vector<std::string> targets; };
struct LinkingModeArgs {
  std::string target;
  StateArg state = StateArg::Off;
};
struct QuenzoArgs {
  std::string target;
  StateArg state = StateArg::Off;
};
struct RebootArgs { std::string target; };
struct ChannelsArgs {
  std::optional<std::string> target;
  std::optional<ZoneArg> zone;
};
struct NameArgs {
  std::string target;
  std::optional<std::string> new_name;
};
struct WifiArgs { WifiCommand command; };
struct RawArgs {
  std::string target;
  std::string hex;
  double listen = 2;  // seconds
};
struct SimArgs {
  std::vector<KindArg> units{KindArg::Tx, KindArg::Rx};
  Protocol protocol = Protocol::V4_0;
  boost::asio::ip::address bind = boost::asio::ip::make_address_v4("127.0.0.1");
  std::uint16_t port = 10001;
};

// In the order the help lists the subcommands.
using CliCommand = std::variant<DiscoverArgs, StatusArgs, WatchArgs, SetArgs, IdentifyArgs, LinkArgs, UnlinkArgs,
                                LinkingModeArgs, QuenzoArgs, RebootArgs, ChannelsArgs, NameArgs, WifiArgs, RawArgs,
                                SimArgs>;

struct Cli {
  bool trace = false;
  std::uint8_t verbose = 0;
  std::optional<Protocol> dialect;
  XpicoArgs xpico;
  CliCommand command;
};

}  // namespace omvela::cli
