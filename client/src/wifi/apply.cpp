#include "client/src/wifi/apply.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/wifi/import.hpp"
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/restart.hpp"
#include "client/src/xpico/status.hpp"
#include "client/src/xpico/xml.hpp"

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

// The names of saved profiles as the module wrote them, for comparing with names written.
std::vector<std::string> instances(const std::vector<xpico::SavedProfile>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) out.push_back(p.instance);
  return out;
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

// Adds one network; the names the module listed before, which must all stay.
asio::awaitable<Result<std::vector<std::string>>> add_network(const XpicoClient& client, const WifiNetwork& network) {
  if (auto r = network.check(); !r) co_return fail(r.error());
  auto saved = co_await xpico::read_saved_profiles(client);
  if (!saved) co_return fail(saved.error());
  auto before = instances(*saved);
  if (!contains(before, network.ssid) && saved->size() >= kMaxNetworks) {
    std::string names;
    for (const auto& n : shown_names(client.secrets(), {network.ssid}, xpico::profile_names(*saved)))
      names += (names.empty() ? "" : ", ") + n;
    co_return fail(Error::other(
        fmt::format("the module already has {} saved networks ({}); forget one first", saved->size(), names)));
  }
  if (auto r = co_await import_config(client, profile_group(network) + std::string(kRecordEnd)); !r) co_return fail(r.error());
  co_return before;
}

// Networks the module listed before a change that asked for none of them to go, and
// that it lists no more.
Result<void> check_none_vanished(const XpicoClient& client, const std::vector<xpico::SavedProfile>& after,
                                 const std::vector<std::string>& before, std::string_view asked_gone = {}) {
  const auto now = instances(after);
  std::vector<std::string> gone;
  for (const auto& name : before)
    if (name != asked_gone && !contains(now, name) && !contains(gone, name)) gone.push_back(name);
  if (gone.empty()) return {};
  std::vector<std::string> shown;
  for (const auto& name : gone) shown.push_back(shown_name(client.secrets(), {}, xpico::record_network_name(name)));
  return fail(Error::other(fmt::format("the module accepted the change but no longer lists {}", quoted_list(shown))));
}

asio::awaitable<Result<std::vector<std::string>>> forget_network(const XpicoClient& client, const std::string& name) {
  auto saved = co_await xpico::read_saved_profiles(client);
  if (!saved) co_return fail(saved.error());
  const auto before = instances(*saved);
  if (!contains(before, name)) co_return fail(Error::other(fmt::format("no saved network is called {}", quoted(name))));
  if (auto r = co_await import_config(client, delete_profile_record(name)); !r) co_return fail(r.error());
  auto after = co_await xpico::read_saved_networks(client);
  if (!after) co_return fail(after.error());
  if (contains(*after, name))
    co_return fail(Error::other(fmt::format(
        "the module accepted the request but still lists {}; its firmware may not support deleting one network "
        "(use `wifi apply` to rewrite the list)",
        quoted(name))));
  auto last = co_await xpico::read_saved_profiles(client);
  if (!last) co_return fail(with_context("reading the saved networks back", last.error()));
  if (auto r = check_none_vanished(client, *last, before, name); !r) co_return fail(r.error());
  co_return xpico::profile_names(std::move(*last));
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
  auto read = co_await xpico::read_ap_record(client);
  if (!read) co_return fail(with_context("reading the access point back", read.error()));
  if (auto r = xpico::compare_written(guest_values(visible), *read, client.secrets()); !r) co_return fail(r.error());
  co_return Result<void>{};
}

namespace {

// The saved names against the wanted ones: every wanted name listed and, when `exact`,
// nothing else.
// `listed` as the module wrote the names, `shown` as they are shown.
Result<void> check_listed(const XpicoClient& client, const std::vector<std::string>& listed,
                          const std::vector<std::string>& shown, const std::vector<std::string>& wanted, bool exact) {
  std::vector<std::string> missing;
  for (const auto& w : wanted)
    if (!contains(listed, w)) missing.push_back(w);
  if (!missing.empty())
    return fail(Error::other(fmt::format("the module accepted the change but does not list {}", quoted_list(missing))));
  if (exact && listed.size() != wanted.size())
    return fail(Error::other(fmt::format("the module still lists other networks: {}",
                                         quoted_list(shown_names(client.secrets(), wanted, shown)))));
  return {};
}

struct Verified {
  std::vector<std::string> saved;  // the module's names, made fit to show
  std::vector<NetworkReadBack> read;
};

// The networks a plan writes, read back: every one listed (with `exact`, nothing else),
// none of `kept` gone, and every value of each profile as written.
asio::awaitable<Result<Verified>> verify_networks(const XpicoClient& client, const std::vector<WifiNetwork>& wanted,
                                                  bool exact, const std::vector<std::string>& kept) {
  auto profiles = co_await xpico::read_saved_profiles(client);
  if (!profiles) co_return fail(with_context("reading the saved networks back", profiles.error()));
  std::vector<std::string> names;
  for (const auto& w : wanted) names.push_back(w.ssid);
  const auto listed = instances(*profiles);
  if (auto r = check_listed(client, listed, xpico::profile_names(*profiles), names, exact); !r) co_return fail(r.error());
  if (auto r = check_none_vanished(client, *profiles, kept); !r) co_return fail(r.error());
  Verified out;
  for (const auto& w : wanted) {
    const auto& profile = *std::ranges::find(*profiles, w.ssid, &xpico::SavedProfile::instance);
    auto read = xpico::compare_written(profile_values(w), profile.values, client.secrets());
    if (!read) co_return fail(read.error());
    // Found by its name, which is read back too.
    read->checked.insert(read->checked.begin(), "name");
    out.read.push_back({w.ssid, std::move(*read)});
  }
  out.saved = xpico::profile_names(std::move(*profiles));
  co_return out;
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> verify_saved(const XpicoClient& client,
                                                               const std::vector<std::string>& wanted, bool exact) {
  auto saved = co_await xpico::read_saved_networks(client);
  if (!saved) co_return fail(with_context("reading the saved networks back", saved.error()));
  if (auto r = check_listed(client, *saved, *saved, wanted, exact); !r) co_return fail(r.error());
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
    auto verified = co_await verify_networks(client, *plan.networks, true, {});
    if (!verified) co_return fail(verified.error());
    report.saved = std::move(verified->saved);
    report.networks_read = std::move(verified->read);
  }

  if (plan.add) {
    auto before = co_await add_network(client, *plan.add);
    if (!before) co_return fail(with_context("saving the network", before.error()));
    const std::vector<WifiNetwork> wanted{*plan.add};
    auto verified = co_await verify_networks(client, wanted, false, *before);
    if (!verified) co_return fail(verified.error());
    report.saved = std::move(verified->saved);
    report.networks_read = std::move(verified->read);
  }

  if (plan.forget) {
    auto saved = co_await forget_network(client, *plan.forget);
    if (!saved) co_return fail(saved.error());
    report.saved = std::move(*saved);
  }

  // A new passphrase for the access point this computer reaches the unit by takes effect
  // at once: the module drops the link as it takes it, and its answer, or the read-back
  // after it, may never come. That loss, once the change has gone out, is the change
  // working; a refusal, or a module never reached, is a failure here as anywhere.
  const bool cuts_link = via_own_ap && plan.ap.passphrase.kind != ApPassphrase::Kind::Unchanged;
  if (plan.ap.changes_anything()) {
    if (cuts_link) {
      // Read first, so a loss after this is the change's own: the link carries requests
      // and the login is learned, and the import is the next request to go out.
      if (auto before = co_await xpico::read_ap_record(client); !before)
        co_return fail(with_context("reading the access point", before.error()));
    }
    auto sent = co_await save_settings(client, std::nullopt, plan.ap);
    if (!sent) {
      if (!cuts_link || xpico::how_far(sent.error()) != xpico::Reach::Sent)
        co_return fail(with_context("changing the access point", sent.error()));
      log::debug(kTarget, "access point change: {}", to_string(sent.error()));
      report.disconnected = true;
    } else if (auto read = co_await xpico::read_ap_record(client); !read) {
      // After the module took it, not reaching it at all is the cut as much as a lost answer.
      if (!cuts_link || xpico::how_far(read.error()) == xpico::Reach::Other)
        co_return fail(with_context("reading the access point back", read.error()));
      log::debug(kTarget, "reading the access point back: {}", to_string(read.error()));
      report.disconnected = true;
    } else {
      auto held = xpico::compare_written(ap_values(plan.ap), *read, client.secrets());
      if (!held) co_return fail(held.error());
      report.ap_checked = held->unshown.empty() && held->secret.empty();
      report.ap_read = std::move(*held);
    }
  }

  using Kind = RestartOutcome::Kind;
  if (!plan.changes_networks()) {
    report.restart = {Kind::NotNeeded, {}};
  } else if (!plan.restart) {
    report.restart = {Kind::Skipped, {}};
  } else if (cuts_link) {
    // Restarting would only cut the link again, if it still stands: the user rejoins first.
    report.restart = {Kind::NeedsManual, {}};
  } else if (auto r = co_await xpico::reboot_module(client); r) {
    report.restart = r->confirmed ? RestartOutcome{Kind::Restarted, {}} : RestartOutcome{Kind::Unconfirmed, xpico::unconfirmed_text(*r)};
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
