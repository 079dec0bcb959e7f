// The lines apply_to_units prints for a unit, and the own-access-point rule, as pure
// functions: the rule's address is never contacted from a test.
#include "client/src/lib/text.hpp"
#include "cli/src/wifi/apply_units.hpp"

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

namespace wf = omvela::wifi;

// Builds a plan that touches only the access point. The networks stay unset, so nothing is said
// about them unless the report itself carries a saved list.
wf::WifiPlan ap_plan(wf::ApPassphrase passphrase, std::optional<std::string> ssid = std::nullopt) {
  wf::WifiPlan plan;
  plan.ap.passphrase = std::move(passphrase);
  plan.ap.ssid = std::move(ssid);
  return plan;
}

TEST(OwnAccessPoint, WarnsOnlyForAPasswordChangeAt192_168_0_1) {
  // The result is dereferenced unchecked, so pass only addresses that parse.
  auto at = [](const char* text) { return *parse_unit_addr(text); };
  const auto set = ap_plan(wf::ApPassphrase::set("stage keycode"));
  EXPECT_EQ(own_ap_warning("192.168.0.1", at("192.168.0.1"), set),
            "192.168.0.1: changing the password of the access point this computer is joined to; expect to be "
            "disconnected\n");
  EXPECT_TRUE(own_ap_warning("192.168.0.1:8080", at("192.168.0.1:8080"), set));
  EXPECT_TRUE(own_ap_warning("192.168.0.1", at("192.168.0.1"), ap_plan(wf::ApPassphrase::open())));
  EXPECT_FALSE(own_ap_warning("192.168.0.1", at("192.168.0.1"), ap_plan(wf::ApPassphrase::unchanged(), "Stage")));
  EXPECT_FALSE(own_ap_warning("192.168.0.10", at("192.168.0.10"), set));
  EXPECT_FALSE(own_ap_warning("127.0.0.1", at("127.0.0.1"), set));
}

TEST(ReportText, EachRestartOutcomeHasItsLine) {
  wf::WifiPlan plan;
  plan.networks = std::vector{wf::WifiNetwork::wpa2("Office", "backstage entry")};
  wf::ApplyReport report;
  report.saved = std::vector<std::string>{"Office"};
  struct Case {
    wf::RestartOutcome outcome;
    std::string line;
  } cases[] = {
      {{wf::RestartOutcome::Kind::NotNeeded, ""}, ""},
      {{wf::RestartOutcome::Kind::Restarted, ""}, "u: Wi-Fi module restarting (about 20 s)\n"},
      {{wf::RestartOutcome::Kind::Skipped, ""},
       "u: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot u`)\n"},
      {{wf::RestartOutcome::Kind::NeedsManual, ""},
       "u: rejoin the access point with its new password and run `omvela wifi reboot u` (or power-cycle the unit) "
       "so it starts using the saved networks\n"},
      {{wf::RestartOutcome::Kind::Unconfirmed, "the Wi-Fi module did not confirm the restart; it answered: busy"},
       "u: the changes are saved, but the Wi-Fi module did not confirm the restart; it answered: busy; if the unit "
       "does not join the network, switch it off and on\n"},
      {{wf::RestartOutcome::Kind::Failed, "HTTP: POST /reboot: 500\x1b"},
       "u: the changes are saved, but the Wi-Fi module did not restart (HTTP: POST /reboot: 500\\u{1b}); if the "
       "unit does not join the network, switch it off and on\n"},
  };
  // Only the outcome changes between rounds, so the line about saved networks must stay the same
  // and come first. NotNeeded adds nothing after it.
  for (const auto& c : cases) {
    report.restart = c.outcome;
    EXPECT_EQ(report_text("u", plan, report), "u: saved networks \"Office\"\n" + c.line);
  }
}

// Fixes the order of the lines: the note about leaving the current network, the networks, the
// access point, the restart and the lost connection. The newline in the new name must print as \n,
// or the name would break its line in two. An empty saved list prints as none, and an unset
// ap_read as "could not be read back".
TEST(ReportText, LinesInOrderWithQuotedNames) {
  wf::WifiPlan plan = ap_plan(wf::ApPassphrase::open(), "Stage\nLeft");
  plan.forget = "Old \"one\"";
  wf::ApplyReport report;
  report.saved = std::vector<std::string>{};
  report.leaving = "Old \"one\"";
  report.restart = {wf::RestartOutcome::Kind::NeedsManual, ""};
  report.disconnected = true;
  EXPECT_EQ(report_text("192.168.0.1", plan, report),
            "192.168.0.1: note: the unit is on \"Old \\\"one\\\"\" now and will leave it after the restart; reach it "
            "again on one of its saved networks or its own access point (192.168.0.1)\n"
            "192.168.0.1: forgot \"Old \\\"one\\\"\"; saved networks none\n"
            "192.168.0.1: access point change sent (renamed to \"Stage\\nLeft\", open (no password)); it could not be "
            "read back\n"
            "192.168.0.1: rejoin the access point with its new password and run `omvela wifi reboot 192.168.0.1` (or "
            "power-cycle the unit) so it starts using the saved networks\n"
            "192.168.0.1: this computer should now be disconnected from the unit's access point\n");

  // What was read back is said; a password never reads back.
  const auto set = ap_plan(wf::ApPassphrase::set("stage keycode"));
  // A fresh report has no saved list and no restart to mention, so the access point line stands
  // alone.
  wf::ApplyReport read;
  // The three lists are the settings that were confirmed, those the module did not show, and those
  // that can never be read. Each gets its own wording, so an unconfirmed setting is not passed off
  // as checked.
  read.ap_read = omvela::xpico::ReadBack{{"security", "encryption"}, {}, {"password"}};
  EXPECT_EQ(report_text("u", set, read),
            "u: access point password set (WPA2) (checked: security and encryption; the password itself cannot be read "
            "back)\n");
  read.ap_read = omvela::xpico::ReadBack{{"security"}, {"encryption"}, {"password"}};
  EXPECT_EQ(report_text("u", set, read),
            "u: access point password set (WPA2) (checked: security; not shown by the module: encryption; the password "
            "itself cannot be read back)\n");
  // With the second and third lists empty there is nothing to qualify, and the text shortens to
  // "(checked)" without naming the setting.
  read.ap_read = omvela::xpico::ReadBack{{"security"}, {}, {}};
  EXPECT_EQ(report_text("u", ap_plan(wf::ApPassphrase::open()), read), "u: access point open (no password) (checked)\n");
}

}  // namespace
}  // namespace omvela::cli
