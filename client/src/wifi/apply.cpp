#include "client/src/wifi/apply.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/wifi/import.hpp"
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/restart.hpp"
#include "client/src/xpico/status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace omvela::wifi {

namespace asio = boost::asio;
using xpico::XpicoClient;

namespace {
constexpr std::string_view kTarget = "omvela_client::wifi";

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += quoted(n);
  }
  return out;
}

// A name the module lists, as it may be shown: one the user gave (`given`) is theirs
// and public, even where a passphrase begins with it; any other is the module's data,
// which may hold a passphrase it was sent, whole or cut short.
std::string shown_name(const xpico::SecretFilter* secrets, const std::vector<std::string>& given, const std::string& name) {
  if (!secrets || contains(given, name)) return name;
  return secrets->shown_name(name);
}

std::vector<std::string> shown_names(const xpico::SecretFilter* secrets, const std::vector<std::string>& given,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(shown_name(secrets, given, n));
  return out;
}

// The network the unit is on now and that the plan takes away; it stays on it until
// the module restarts.
asio::awaitable<std::optional<std::string>> network_left(const XpicoClient& client, const WifiPlan& plan) {
  auto wlan = co_await xpico::read_wlan_status(client);
  if (!wlan || !wlan->ssid || wlan->ssid->empty()) co_return std::nullopt;
  const auto& ssid = *wlan->ssid;
  if (plan.forget) co_return *plan.forget == ssid ? std::optional(ssid) : std::nullopt;
  if (auto names = network_names(plan)) co_return contains(*names, ssid) ? std::nullopt : std::optional(ssid);
  co_return std::nullopt;
}

asio::awaitable<Result<void>> add_network(const XpicoClient& client, const WifiNetwork& network) {
  if (auto r = network.check(); !r) co_return r;
  auto saved = co_await xpico::read_saved_networks(client);
  if (!saved) co_return fail(saved.error());
  if (!contains(*saved, network.ssid) && saved->size() >= kMaxNetworks) {
    std::string names;
    for (const auto& n : shown_names(client.secrets(), {network.ssid}, *saved)) names += (names.empty() ? "" : ", ") + n;
    co_return fail(Error::other(
        fmt::format("the module already has {} saved networks ({}); forget one first", saved->size(), names)));
  }
  co_return co_await import_config(client, profile_group(network) + std::string(kRecordEnd));
}

asio::awaitable<Result<std::vector<std::string>>> forget_network(const XpicoClient& client, const std::string& name) {
  auto saved = co_await xpico::read_saved_networks(client);
  if (!saved) co_return fail(saved.error());
  if (!contains(*saved, name)) co_return fail(Error::other(fmt::format("no saved network is called {}", quoted(name))));
  if (auto r = co_await import_config(client, delete_profile_record(name)); !r) co_return fail(r.error());
  auto after = co_await xpico::read_saved_networks(client);
  if (!after) co_return fail(after.error());
  if (contains(*after, name))
    co_return fail(Error::other(fmt::format(
        "the module accepted the request but still lists {}; its firmware may not support deleting one network "
        "(use `wifi apply` to rewrite the list)",
        quoted(name))));
  auto last = co_await xpico::read_saved_networks(client);
  if (!last) co_return fail(with_context("reading the saved networks back", last.error()));
  co_return std::move(*last);
}

// Reads the access point back and compares what was asked.
asio::awaitable<Result<void>> check_ap(const XpicoClient& client, const ApSettings& ap) {
  auto read = co_await xpico::read_ap_config(client);
  if (!read) co_return fail(with_context("reading the access point back", read.error()));
  if (ap.ssid && read->ssid.value_or("") != *ap.ssid)
    co_return fail(Error::other(fmt::format("the access point is still called {}",
                                            quoted(shown_name(client.secrets(), {}, read->ssid.value_or(""))))));
  if (ap.passphrase.kind != ApPassphrase::Kind::Unchanged) {
    auto security = xpico::ap_security(*read);
    if (security == xpico::ApSecurity::Unknown) co_return fail(Error::other("could not read the access point security back"));
    bool want_open = ap.passphrase.kind == ApPassphrase::Kind::Open;
    if (want_open != (security == xpico::ApSecurity::Open))
      co_return fail(Error::other(
          fmt::format("the module accepted the change but its access point security is still {}",
                      quoted(shown_name(client.secrets(), {}, *read->suite)))));
  }
  co_return Result<void>{};
}

}  // namespace

std::vector<std::string> sent_passphrases(const WifiPlan& plan) {
  std::vector<std::string> out;
  auto take = [&](const WifiNetwork& n) {
    if (n.security != Security::None) out.push_back(n.passphrase);
  };
  if (plan.networks) std::ranges::for_each(*plan.networks, take);
  if (plan.add) take(*plan.add);
  if (plan.ap.passphrase.kind == ApPassphrase::Kind::Set) out.push_back(plan.ap.passphrase.text);
  return out;
}

std::vector<std::string> given_names(const WifiPlan& plan) {
  std::vector<std::string> out;
  if (auto names = network_names(plan)) out = std::move(*names);
  if (plan.add) out.push_back(plan.add->ssid);
  if (plan.forget) out.push_back(*plan.forget);
  if (plan.ap.ssid) out.push_back(*plan.ap.ssid);
  return out;
}

Error with_context(std::string_view context, const Error& error) {
  return Error::other(fmt::format("{}: {}", context, to_string(error)));
}

asio::awaitable<Result<void>> save_settings(const XpicoClient& client,
                                            const std::optional<std::vector<WifiNetwork>>& networks,
                                            const ApSettings& ap) {
  auto body = build_config_record(networks, ap);
  if (!body) co_return fail(body.error());
  if (body->empty()) co_return Result<void>{};
  co_return co_await import_config(client, *body);
}

asio::awaitable<Result<void>> set_ap_visibility(const XpicoClient& client, bool visible) {
  if (auto r = co_await import_config(client, guest_visibility_record(visible)); !r) co_return fail(r.error());
  auto read = co_await xpico::read_ap_config(client);
  if (!read) co_return fail(with_context("reading the access point back", read.error()));
  if (!read->guest) co_return fail(Error::other("could not read the access point visibility back"));
  if (*read->guest != visible)
    co_return fail(Error::other(fmt::format("the module accepted the change but its access point is still {}",
                                            *read->guest ? "visible" : "hidden")));
  co_return Result<void>{};
}

namespace {

// The saved names against the wanted ones: every wanted name listed and, when `exact`,
// nothing else.
Result<void> check_listed(const XpicoClient& client, const std::vector<std::string>& saved,
                          const std::vector<std::string>& wanted, bool exact) {
  std::vector<std::string> missing;
  for (const auto& w : wanted)
    if (!contains(saved, w)) missing.push_back(w);
  if (!missing.empty())
    return fail(Error::other(fmt::format("the module accepted the change but does not list {}", quoted_list(missing))));
  if (exact && saved.size() != wanted.size())
    return fail(Error::other(fmt::format("the module still lists other networks: {}",
                                         quoted_list(shown_names(client.secrets(), wanted, saved)))));
  return {};
}

// A suite the module exports against the one asked. Our own words ("None", "WPA",
// "WPA2", in any letter case) are compared exactly; a module that spells a suite its own
// way is judged only as open or secured, as its access point is, so that a spelling we
// do not know never fails a change the module made.
bool same_security(std::string_view kept, Security asked) {
  for (auto s : {Security::None, Security::Wpa, Security::Wpa2})
    if (equals_ascii_nocase(kept, suite_text(s))) return s == asked;
  return asked != Security::None;
}

// A module answers the import of a profile 200 and may keep the profile it had under
// that name, open where WPA2 was asked or the other way round: the name alone would
// pass. The suite each profile exports is compared with what was asked; a profile that
// exports none is taken on its name, as nothing more can be told of it.
Result<void> check_security(const XpicoClient& client, const std::vector<xpico::SavedProfile>& saved,
                            const std::vector<WifiNetwork>& wanted) {
  for (const auto& w : wanted) {
    auto kept = std::ranges::find(saved, w.ssid, &xpico::SavedProfile::name);
    if (kept == saved.end() || !kept->suite || same_security(*kept->suite, w.security)) continue;
    if (equals_ascii_nocase(*kept->suite, suite_text(Security::None)))
      return fail(Error::other(
          fmt::format("the module accepted the change but keeps {} as an open network", quoted(w.ssid))));
    return fail(Error::other(fmt::format("the module accepted the change but keeps {} with security {}",
                                         quoted(w.ssid), quoted(shown_name(client.secrets(), {}, *kept->suite)))));
  }
  return {};
}

// `verify_saved` for the networks the plan writes: their names, then their security.
asio::awaitable<Result<std::vector<std::string>>> verify_networks(const XpicoClient& client,
                                                                  const std::vector<WifiNetwork>& wanted, bool exact) {
  auto profiles = co_await xpico::read_saved_profiles(client);
  if (!profiles) co_return fail(with_context("reading the saved networks back", profiles.error()));
  auto saved = xpico::profile_names(*profiles);
  std::vector<std::string> names;
  for (const auto& w : wanted) names.push_back(w.ssid);
  if (auto r = check_listed(client, saved, names, exact); !r) co_return fail(r.error());
  if (auto r = check_security(client, *profiles, wanted); !r) co_return fail(r.error());
  co_return saved;
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> verify_saved(const XpicoClient& client,
                                                               const std::vector<std::string>& wanted, bool exact) {
  auto saved = co_await xpico::read_saved_networks(client);
  if (!saved) co_return fail(with_context("reading the saved networks back", saved.error()));
  if (auto r = check_listed(client, *saved, wanted, exact); !r) co_return fail(r.error());
  co_return std::move(*saved);
}

namespace {

// The plan's steps, on a client that already hides the plan's passphrases. Its messages
// are built from our own words, the user's names and the module's words as that
// client's filter lets them through, so nothing of them is rewritten afterwards: our
// own request ("POST /import/config") reads as sent whatever a passphrase holds.
asio::awaitable<Result<ApplyReport>> carry_plan(const XpicoClient& client, const WifiPlan& plan, bool via_own_ap) {
  ApplyReport report;

  if (plan.changes_networks() && !via_own_ap) report.leaving = co_await network_left(client, plan);

  if (plan.networks) {
    const ApSettings unchanged;
    if (auto r = co_await save_settings(client, plan.networks, unchanged); !r)
      co_return fail(with_context("saving the networks", r.error()));
    auto saved = co_await verify_networks(client, *plan.networks, true);
    if (!saved) co_return fail(saved.error());
    report.saved = std::move(*saved);
  }

  if (plan.add) {
    if (auto r = co_await add_network(client, *plan.add); !r) co_return fail(with_context("saving the network", r.error()));
    const std::vector<WifiNetwork> wanted{*plan.add};
    auto saved = co_await verify_networks(client, wanted, false);
    if (!saved) co_return fail(saved.error());
    report.saved = std::move(*saved);
  }

  if (plan.forget) {
    auto saved = co_await forget_network(client, *plan.forget);
    if (!saved) co_return fail(saved.error());
    report.saved = std::move(*saved);
  }

  if (plan.ap.changes_anything()) {
    auto saved = co_await save_settings(client, std::nullopt, plan.ap);
    if (!saved && !via_own_ap) co_return fail(with_context("changing the access point", saved.error()));
    if (via_own_ap) {
      // The answer may never come: the module drops this computer as it takes a new
      // passphrase. Reading back over a dead link would only fail.
      if (!saved) log::debug(kTarget, "access point change: {}", to_string(saved.error()));
      report.disconnected = plan.ap.passphrase.kind != ApPassphrase::Kind::Unchanged;
    } else {
      if (auto r = co_await check_ap(client, plan.ap); !r) co_return fail(r.error());
      report.ap_checked = true;
    }
  }

  using Kind = RestartOutcome::Kind;
  if (!plan.changes_networks()) {
    report.restart = {Kind::NotNeeded, {}};
  } else if (!plan.restart) {
    report.restart = {Kind::Skipped, {}};
  } else if (report.disconnected) {
    report.restart = {Kind::NeedsManual, {}};
  } else if (auto r = co_await xpico::reboot_module(client); r) {
    report.restart = {Kind::Restarted, {}};
  } else {
    report.restart = {Kind::Failed, to_string(r.error())};
  }
  co_return report;
}

}  // namespace

asio::awaitable<Result<ApplyReport>> apply_plan(const XpicoClient& client, const WifiPlan& plan, bool via_own_ap) {
  if (auto r = plan.check(); !r) co_return fail(r.error());
  // From the first import on, any answer of the module may quote a passphrase it was
  // sent, now or earlier in this run (the app keeps what it sent each module); nothing
  // the apply reports or logs may carry one.
  auto secrets = std::make_shared<const xpico::SecretFilter>(
      xpico::joined(client.secrets(), sent_passphrases(plan), given_names(plan)));
  auto guarded = client.hiding(secrets);
  auto report = co_await carry_plan(guarded, plan, via_own_ap);
  if (!report) co_return fail(report.error());
  // The networks the module lists and the one it is on are its data: a name the plan
  // gives is the user's, any other is shown as the filter lets it.
  const auto given = given_names(plan);
  if (report->saved) *report->saved = shown_names(secrets.get(), given, *report->saved);
  if (report->leaving) report->leaving = shown_name(secrets.get(), given, *report->leaving);
  co_return report;
}

}  // namespace omvela::wifi
