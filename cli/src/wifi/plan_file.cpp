/*
 * Builds a checked Wi-Fi plan from a plan file, and single networks from command-line settings.
 * check_wifi_file reads the file and passes its text to check_wifi_text, which parses it, converts
 * the entries and assembles the plan. Both the file and the command line go through
 * network_from_entry, so they share the same defaults and checks. The first fault ends the work
 * with a Failure, and no partial plan is returned.
 */
#include "cli/src/wifi/plan_file.hpp"

#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/wifi/plan_toml.hpp"

#include <fmt/format.h>


namespace omvela::cli {
namespace {

namespace wf = omvela::wifi;

// The switch has no default, so a compiler can warn when an enumerator is added; the return after
// it covers values outside the listed ones. to_encryption is built the same way.
wf::Security to_security(SecurityArg s) {
  switch (s) {
    case SecurityArg::None: return wf::Security::None;
    case SecurityArg::Wpa: return wf::Security::Wpa;
    case SecurityArg::Wpa2: return wf::Security::Wpa2;
  }
  return wf::Security::Wpa2;
}

wf::Encryption to_encryption(EncryptionArg e) {
  switch (e) {
    case EncryptionArg::Ccmp: return wf::Encryption::Ccmp;
    case EncryptionArg::Tkip: return wf::Encryption::Tkip;
    case EncryptionArg::Both: return wf::Encryption::Both;
  }
  return wf::Encryption::Ccmp;
}

Outcome<std::string> read_text(const std::filesystem::path& path) {
  auto shown = path.string();
  std::error_code ec;
  // The overload with an error code does not throw. If the path cannot be examined it returns
  // false, and read_file then reports the problem.
  if (std::filesystem::is_directory(path, ec)) {
    return fail(Failure(std::make_error_code(std::errc::is_a_directory).message()).context(fmt::format("reading {}", shown)));
  }
  auto read = read_file(path);
  if (!read) return fail(Failure(read.error().message()).context(fmt::format("reading {}", shown)));
  std::string text = std::move(*read);
  // A text that lossy_utf8 would change is refused here, before the parser sees it.
  if (lossy_utf8(text) != text) {
    return fail(Failure("stream did not contain valid UTF-8").context(fmt::format("reading {}", shown)));
  }
  return text;
}

}  // namespace

Outcome<wf::WifiNetwork> network_from_entry(const std::string& ssid, const std::string& passphrase,
                                            SecurityArg security, std::optional<EncryptionArg> encryption) {
  // Tested ahead of network.check() so that the message can name the network and offer security
  // none as a way out.
  if (security != SecurityArg::None && passphrase.empty()) {
    return fail(Failure(fmt::format("network {} needs a passphrase (or set its security to none)", omvela::quoted(ssid))));
  }
  wf::WifiNetwork network;
  network.ssid = ssid;
  network.passphrase = passphrase;
  network.security = to_security(security);
  // A cipher given explicitly wins whatever the security is; the CCMP default also applies when
  // security is none.
  network.encryption = encryption ? to_encryption(*encryption)
                                  : security == SecurityArg::Wpa ? wf::Encryption::Tkip : wf::Encryption::Ccmp;
  if (auto checked = network.check(); !checked) return fail(Failure(checked.error()));
  return network;
}

Outcome<wf::WifiNetwork> network_from_args(const NetworkArgs& args) {
  // A missing passphrase becomes an empty one, so both cases meet the same test in
  // network_from_entry.
  auto network = network_from_entry(args.ssid, args.passphrase.value_or(""), args.security, args.encryption);
  if (!network) {
    return fail(Failure(fmt::format("{} (give --passphrase or set OMVELA_WIFI_PASSPHRASE)", network.error().message())));
  }
  return network;
}

// At most one password text is chosen, and Unchanged gives none. A rename together with Open reads
// `renamed to "X", open (no password)`; a password alone has no leading comma.
std::string ap_change_summary(const wf::ApSettings& ap) {
  std::string out;
  if (ap.ssid) out = fmt::format("renamed to {}", omvela::quoted(*ap.ssid));
  std::string password;
  if (ap.passphrase.kind == wf::ApPassphrase::Kind::Open) password = "open (no password)";
  if (ap.passphrase.kind == wf::ApPassphrase::Kind::Set) password = "password set (WPA2)";
  if (!password.empty()) out += out.empty() ? password : ", " + password;
  return out;
}

Outcome<wf::WifiPlan> check_wifi_file(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return fail(text.error());
  return check_wifi_text(*text, path.string());
}

Outcome<wf::WifiPlan> check_wifi_text(std::string_view text, std::string_view shown) {
  auto file = parse_wifi_file(text);
  if (!file) return fail(Failure(file.error()).context(fmt::format("in {}", shown)));
  // Counted before the entries are converted, so a file with too many networks gets this message
  // even if one of its entries is also faulty.
  if (file->network.size() > wf::kMaxNetworks) {
    return fail(Failure(
        fmt::format("{} lists {} networks; a unit keeps at most {}", shown, file->network.size(), wf::kMaxNetworks)));
  }
  std::vector<wf::WifiNetwork> networks;
  for (const auto& entry : file->network) {
    auto network = network_from_entry(entry.ssid, entry.passphrase, entry.security, entry.encryption);
    if (!network) return fail(network.error());
    networks.push_back(std::move(*network));
  }
  wf::ApSettings ap;
  if (const auto& entry = file->access_point) {
    if (entry->passphrase && entry->open) {
      return fail(Failure("[access_point] has both a passphrase and open = true"));
    }
    if (entry->passphrase) {
      ap.passphrase = wf::ApPassphrase::set(*entry->passphrase);
    } else if (entry->open) {
      ap.passphrase = wf::ApPassphrase::open();
    }
  }
  if (auto checked = ap.check(); !checked) return fail(Failure(checked.error()));
  // The passphrase is the sole access point setting filled in from the file, so testing it is
  // enough to tell that nothing would change.
  if (networks.empty() && ap.passphrase.kind == wf::ApPassphrase::Kind::Unchanged) {
    return fail(Failure(fmt::format("{} has no [[network]] entries and no [access_point] change", shown)));
  }
  wf::WifiPlan plan;
  // With no entries plan.networks keeps its default instead of being given an empty list, as in a
  // file that holds just an [access_point] table.
  if (!networks.empty()) plan.networks = std::move(networks);
  plan.ap = std::move(ap);
  plan.restart = false;
  return plan;
}

}  // namespace omvela::cli
