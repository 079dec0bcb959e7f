/*
 * Applies one Wi-Fi plan to the selected units in turn and words the outcome for the terminal.
 * apply_to_units checks the plan, turns the selection into text labels and hands them one at a
 * time to apply_to_unit, which parses the label, gets a client and awaits the change. A failing
 * unit does not end the run: its error is printed, its label is kept, and the next unit follows. A
 * label lives in two forms, the raw one for parsing and connecting and an escaped one for
 * printing, and they must not be swapped. The text builders only return strings; printing goes
 * through WifiEnv.
 */
#include "cli/src/wifi/apply_units.hpp"

#include "cli/src/lib/context.hpp"
#include "cli/src/lib/module_client.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/wifi/apply.hpp"
#include "cli/src/wifi/plan_file.hpp"

#include <fmt/format.h>

namespace omvela::cli {
namespace {

using omvela::wifi::ApPassphrase;
using omvela::wifi::ApplyReport;
using omvela::wifi::RestartOutcome;
using omvela::wifi::WifiPlan;

// True for a new password and for opening the access point alike; a plan that only renames it does
// not count.
bool changes_ap_passphrase(const WifiPlan& plan) { return plan.ap.passphrase.kind != ApPassphrase::Kind::Unchanged; }

std::string quoted_list(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += omvela::quoted(name);
  }
  return out;
}

// The selection's labels: the discovered units' IPs, or the addresses as typed.
boost::asio::awaitable<Outcome<std::vector<std::string>>> select_units(const Units& units, const WifiEnv& env) {
  // With `all` set, typed addresses are ignored.
  if (units.all) {
    auto found = co_await env.discover(env.discovery_listen);
    if (!found) co_return fail(found.error());
    // An empty result has to be an error here: with no labels the loop in apply_to_units would run
    // zero times and report success.
    if (found->empty()) co_return fail(Failure("no units answered discovery; give their addresses instead"));
    env.print(fmt::format("found {} unit(s)\n", found->size()));
    std::vector<std::string> labels;
    for (const auto& ip : *found) labels.push_back(ip.to_string());
    co_return labels;
  }
  if (units.targets.empty()) co_return fail(Failure("give unit addresses, or --all for every unit on this network"));
  co_return units.targets;
}

// `shown` is the label as printed at the start of the unit's lines.
boost::asio::awaitable<Outcome<ApplyReport>> apply_to_unit(const XpicoArgs& xpico, const std::string& label,
                                                           std::string_view shown, const WifiPlan& plan,
                                                           const WifiEnv& env) {
  // Takes the raw label, not `shown`, as escaping could change what is parsed. A label that does
  // not parse fails before a client is made for it.
  auto addr = parse_target(label);
  if (!addr) co_return fail(std::move(addr.error()));
  // Printed before the plan is applied, because the connection may drop while the change is under
  // way.
  if (auto warning = own_ap_warning(shown, *addr, plan)) env.print(*warning);
  auto client = module_client(xpico, label);
  if (!client) co_return fail(client.error());
  // The last argument is the same address test that own_ap_warning uses, so the warning and the
  // apply step agree on whether the link runs through the unit's own access point.
  auto report = co_await omvela::wifi::apply_plan(*client, plan, omvela::wifi::reached_via_own_ap(addr->address()));
  if (!report) co_return fail(Failure(report.error()));
  co_return *report;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word gets " and ", the ones between get a comma: for three words, i = 1 adds ", "
    // and i = 2 adds " and ", since 2 + 1 equals the size.
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

// The note starts with a blank because report_text appends it straight to the name or summary.
// With "ssid" and "security" checked and "passphrase" secret it reads " (checked: ssid and
// security; the passphrase itself cannot be read back)".
std::string read_back_note(const omvela::xpico::ReadBack& read) {
  if (read.unshown.empty() && read.secret.empty()) return " (checked)";
  std::vector<std::string> parts;
  if (!read.checked.empty()) parts.push_back("checked: " + listed(read.checked));
  if (!read.unshown.empty()) parts.push_back("not shown by the module: " + listed(read.unshown));
  for (const auto& secret : read.secret) parts.push_back(fmt::format("the {} itself cannot be read back", secret));
  return fmt::format(" ({})", fmt::join(parts, "; "));
}

std::optional<std::string> own_ap_warning(std::string_view label, const boost::asio::ip::tcp::endpoint& unit,
                                          const WifiPlan& plan) {
  // Both conditions must hold: a unit reached at another address gives no warning, nor does a plan
  // that leaves the access point's password alone.
  if (!omvela::wifi::reached_via_own_ap(unit.address()) || !changes_ap_passphrase(plan)) return std::nullopt;
  return fmt::format(
      "{}: changing the password of the access point this computer is joined to; expect to be disconnected\n", label);
}

// Builds the lines in a fixed order: network being left, saved networks, networks read back,
// access point, restart, disconnection. The label goes in as given, so the caller must pass it
// already escaped.
std::string report_text(std::string_view label, const WifiPlan& plan, const ApplyReport& report) {
  std::string out;
  if (report.leaving) {
    out += fmt::format(
        "{}: note: the unit is on {} now and will leave it after the restart; reach it again on one of its saved "
        "networks or its own access point (192.168.0.1)\n",
        label, omvela::quoted(*report.leaving));
  }
  if (report.saved) {
    std::string change;
    // A plan that neither adds nor forgets a network leaves `change` empty, and the line then
    // starts directly with "saved networks".
    if (plan.add) {
      change = fmt::format("added {}; ", omvela::quoted(plan.add->ssid));
    } else if (plan.forget) {
      change = fmt::format("forgot {}; ", omvela::quoted(*plan.forget));
    }
    out += fmt::format("{}: {}saved networks {}\n", label, change, quoted_list(*report.saved));
  }
  for (const auto& network : report.networks_read) {
    out += fmt::format("{}: network {}{}\n", label, omvela::quoted(network.ssid), read_back_note(network.read));
  }
  if (plan.ap.changes_anything()) {
    // After a disconnection nothing could be read back, so the line says "sent" and ap_read is not
    // looked at.
    if (report.disconnected) {
      out += fmt::format("{}: access point change sent ({}); it could not be read back\n", label,
                         ap_change_summary(plan.ap));
    } else {
      out += fmt::format("{}: access point {}{}\n", label, ap_change_summary(plan.ap),
                         report.ap_read ? read_back_note(*report.ap_read) : "");
    }
  }
  // NotNeeded prints nothing. The outcomes that carry a message have it escaped before it reaches
  // the terminal.
  switch (report.restart.kind) {
    case RestartOutcome::Kind::NotNeeded:
      break;
    case RestartOutcome::Kind::Restarted:
      out += fmt::format("{}: Wi-Fi module restarting (about 20 s)\n", label);
      break;
    case RestartOutcome::Kind::Skipped:
      out += fmt::format("{0}: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot {0}`)\n", label);
      break;
    case RestartOutcome::Kind::NeedsManual:
      out += fmt::format(
          "{0}: rejoin the access point with its new password and run `omvela wifi reboot {0}` (or power-cycle the "
          "unit) so it starts using the saved networks\n",
          label);
      break;
    case RestartOutcome::Kind::Failed:
      out += fmt::format(
          "{}: the changes are saved, but the Wi-Fi module did not restart ({}); if the unit does not join the "
          "network, switch it off and on\n",
          label, escape_controls(report.restart.message));
      break;
    case RestartOutcome::Kind::Unconfirmed:
      out += fmt::format("{}: the changes are saved, but {}; if the unit does not join the network, switch it off and on\n",
                         label, escape_controls(report.restart.message));
      break;
  }
  // Stands outside the switch because it holds whatever the restart outcome was, and comes last as
  // it concerns this computer and not the unit.
  if (report.disconnected) {
    out += fmt::format("{}: this computer should now be disconnected from the unit's access point\n", label);
  }
  return out;
}

Flow apply_to_units(const XpicoArgs& xpico, const Units& units, const WifiPlan& plan, const WifiEnv& env) {
  // Checked once before discovery, so a bad plan fails without a unit being contacted.
  if (auto checked = plan.check(); !checked) co_return fail(Failure(checked.error()));
  auto labels = co_await select_units(units, env);
  if (!labels) co_return fail(labels.error());
  std::vector<std::string> failed;
  for (const auto& label : *labels) {
    // A label typed on the command line may hold anything; it starts lines on a terminal.
    auto shown = escape_controls(label);
    // Awaited inside the loop, so the next unit starts only when this one has finished or failed,
    // and the output of two units does not mix.
    auto report = co_await apply_to_unit(xpico, label, shown, plan, env);
    if (!report) {
      env.print(fmt::format("{}: FAILED: {}\n", shown, escape_controls(report.error().full())));
      // Keeps the escaped form, since these names go into the closing error text.
      failed.push_back(shown);
      continue;
    }
    env.print(report_text(shown, plan, *report));
  }
  // The total counts every selected label, failed or not: one failure among three gives "1 of 3
  // unit(s) failed". Units that succeeded keep their change.
  if (!failed.empty()) {
    co_return fail(Failure(fmt::format("{} of {} unit(s) failed: {}", failed.size(), labels->size(),
                                       fmt::join(failed, ", "))));
  }
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
