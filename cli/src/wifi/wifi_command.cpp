/*
 * Turns each parsed `wifi` command into calls on a unit's Wi-Fi module and prints the result
 * through the given environment. run_wifi picks the handler by the command's variant type.
 * Handlers for one unit build a module client, await one request and print only the answer or a
 * failure; scan also prints a line first. Those that change several units build a WifiPlan and
 * hand it to apply_to_units. Handlers hold references to their arguments while suspended, so the
 * caller must keep these alive until the Flow ends.
 */
#include "cli/src/wifi/wifi_command.hpp"

#include "cli/src/lib/module_client.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/wifi/apply_units.hpp"
#include "cli/src/wifi/module_text.hpp"
#include "cli/src/wifi/plan_file.hpp"
#include "client/src/wifi/record.hpp"
#include "cli/src/wifi/template.hpp"
#include "client/src/wifi/apply.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/restart.hpp"
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/status.hpp"

#include <fmt/format.h>

namespace omvela::cli {
namespace {

namespace wf = omvela::wifi;

// The access point change of `wifi ap`, checked before any unit is contacted.
Outcome<wf::ApSettings> ap_settings(const wifi::Ap& cmd) {
  wf::ApSettings ap;
  ap.ssid = cmd.ssid;
  // A password wins over `open` if both are set. With neither, the passphrase is left unset, so a
  // rename alone does not touch it.
  if (cmd.passphrase) {
    ap.passphrase = wf::ApPassphrase::set(*cmd.passphrase);
  } else if (cmd.open) {
    ap.passphrase = wf::ApPassphrase::open();
  }
  if (!ap.changes_anything()) return fail(Failure("give --passphrase, --open or --ssid"));
  // Refuses `--all` as well as two addresses or none: the same new name on several units would
  // leave their access points indistinguishable by name.
  if (ap.ssid && (cmd.units.all || cmd.units.targets.size() != 1)) {
    return fail(Failure("--ssid renames one unit's access point; give a single address"));
  }
  if (auto checked = ap.check(); !checked) return fail(Failure(checked.error()));
  return ap;
}

Flow wifi_status(const XpicoArgs& xpico, const wifi::Status& cmd, const WifiEnv& env) {
  auto client = module_client(xpico, cmd.target);
  if (!client) co_return fail(client.error());
  auto status = co_await xpico::read_status(*client);
  if (!status) co_return fail(status.error());
  env.print(status_text(*status));
  co_return Outcome<void>{};
}

Flow wifi_scan(const XpicoArgs& xpico, const wifi::Scan& cmd, const WifiEnv& env) {
  auto client = module_client(xpico, cmd.target);
  if (!client) co_return fail(client.error());
  // Printed before the await, so the user sees why the command is quiet while the scan runs.
  env.print(fmt::format("scanning for {} s ...\n", cmd.wait));
  // Capped before it becomes milliseconds, so an absurd wait cannot overflow on the way.
  const auto wait = std::chrono::seconds(std::min<std::uint64_t>(cmd.wait, xpico::kLongestScanWait.count()));
  auto results = co_await xpico::scan_networks(*client, wait);
  if (!results) co_return fail(results.error());
  env.print(scan_text(std::move(*results)));
  co_return Outcome<void>{};
}

// Only changes the setting. The module is not restarted here, which is why the printed line names
// the command that does it.
Flow wifi_ssid_visible(const XpicoArgs& xpico, const wifi::SsidVisible& cmd, const WifiEnv& env) {
  auto client = module_client(xpico, cmd.target);
  if (!client) co_return fail(client.error());
  bool on = to_bool(cmd.state);
  auto changed = co_await wf::set_ap_visibility(*client, on);
  if (!changed) co_return fail(changed.error());
  env.print(fmt::format("SSID {} (takes effect after the module restarts: `omvela wifi reboot`)\n",
                        on ? "visible" : "hidden"));
  co_return Outcome<void>{};
}

Flow wifi_export(const XpicoArgs& xpico, const wifi::Export& cmd, const WifiEnv& env) {
  auto client = module_client(xpico, cmd.target);
  if (!client) co_return fail(client.error());
  // Without a group the body stays empty. The group is form-encoded because names such as \"Access
  // Point:ap0\" hold characters that have a meaning of their own in a form body.
  std::string body = cmd.group ? "optionalGroupList=" + xpico::form_encode(*cmd.group) : std::string();
  auto answer = co_await xpico::post_form(*client, cmd.status ? "/export/status" : "/export/config", body);
  if (!answer) co_return fail(answer.error());
  env.print(export_text(*answer));
  co_return Outcome<void>{};
}

Flow wifi_reboot(const XpicoArgs& xpico, const wifi::Reboot& cmd, const WifiEnv& env) {
  auto client = module_client(xpico, cmd.target);
  if (!client) co_return fail(client.error());
  auto done = co_await xpico::reboot_module(*client);
  if (!done) co_return fail(done.error());
  // The restart is all this command does: one the module did not confirm is no success.
  if (!done->confirmed) co_return fail(Failure(xpico::unconfirmed_text(*done)));
  env.print("Wi-Fi module restarting\n");
  co_return Outcome<void>{};
}

// Serves both `join` and `add`. A bad network description ends the command before apply_to_units
// is reached.
Flow wifi_network(const XpicoArgs& xpico, const Units& units, const NetworkArgs& args, bool no_reboot, bool join,
                  const WifiEnv& env) {
  auto network = network_from_args(args);
  if (!network) co_return fail(network.error());
  wf::WifiPlan plan;
  // `join` fills `networks` with a list of one, standing for the whole set of saved networks;
  // `add` fills `add`, which is one more beside them.
  if (join) {
    plan.networks = std::vector{*network};
  } else {
    plan.add = *network;
  }
  plan.restart = !no_reboot;
  co_return co_await apply_to_units(xpico, units, plan, env);
}

Flow wifi_forget(const XpicoArgs& xpico, const wifi::Forget& cmd, const WifiEnv& env) {
  wf::WifiPlan plan;
  plan.forget = cmd.ssid;
  plan.restart = !cmd.no_reboot;
  co_return co_await apply_to_units(xpico, cmd.units, plan, env);
}

Flow wifi_apply(const XpicoArgs& xpico, const wifi::Apply& cmd, const WifiEnv& env) {
  auto plan = check_wifi_file(cmd.file);
  if (!plan) co_return fail(plan.error());
  // Set after the file is checked, because the restart is chosen on the command line and must
  // override whatever the plan came with.
  plan->restart = !cmd.no_reboot;
  co_return co_await apply_to_units(xpico, cmd.units, *plan, env);
}

Flow wifi_ap(const XpicoArgs& xpico, const wifi::Ap& cmd, const WifiEnv& env) {
  auto ap = ap_settings(cmd);
  if (!ap) co_return fail(ap.error());
  wf::WifiPlan plan;
  plan.ap = *ap;
  // Set explicitly, so this command does not ask for a restart, unlike join, add, forget and
  // apply, which do unless told `--no-reboot`.
  plan.restart = false;
  co_return co_await apply_to_units(xpico, cmd.units, plan, env);
}

}  // namespace

// The visitor has one overload for each command type, so a new alternative in WifiCommand does not
// compile until it gets a handler here.
Flow run_wifi(const XpicoArgs& xpico, const WifiCommand& command, const WifiEnv& env) {
  struct Visit {
    const XpicoArgs& xpico;
    const WifiEnv& env;
    Flow operator()(const wifi::Status& c) const { return wifi_status(xpico, c, env); }
    Flow operator()(const wifi::Scan& c) const { return wifi_scan(xpico, c, env); }
    Flow operator()(const wifi::Join& c) const { return wifi_network(xpico, c.units, c.network, c.no_reboot, true, env); }
    Flow operator()(const wifi::Add& c) const { return wifi_network(xpico, c.units, c.network, c.no_reboot, false, env); }
    Flow operator()(const wifi::Forget& c) const { return wifi_forget(xpico, c, env); }
    Flow operator()(const wifi::Apply& c) const { return wifi_apply(xpico, c, env); }
    Flow operator()(const wifi::Template&) const {
      env.print(kWifiTemplate);
      // Printing is already done, so this Flow just reports success. The lambda captures nothing
      // on purpose: its closure is gone once this function returns, and a capture would dangle
      // when the Flow is awaited.
      return []() -> Flow { co_return Outcome<void>{}; }();
    }
    Flow operator()(const wifi::Ap& c) const { return wifi_ap(xpico, c, env); }
    Flow operator()(const wifi::SsidVisible& c) const { return wifi_ssid_visible(xpico, c, env); }
    Flow operator()(const wifi::Export& c) const { return wifi_export(xpico, c, env); }
    Flow operator()(const wifi::Reboot& c) const { return wifi_reboot(xpico, c, env); }
  };
  co_return co_await std::visit(Visit{xpico, env}, command);
}

Flow run_wifi(const XpicoArgs& xpico, const WifiCommand& command) {
  // The temporary environment lives until the end of this full expression, which includes the
  // await, so the inner run_wifi can hold it by reference.
  co_return co_await run_wifi(xpico, command, WifiEnv::standard());
}

}  // namespace omvela::cli
