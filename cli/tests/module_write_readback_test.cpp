// The console's writes to a Wi-Fi module are read back: a module answers an import or a
// name write 200 whatever it made of it, so a change it did not make is an error that
// says what the module shows, never a line that reports it done.
#include "cli/tests/omvela_process.hpp"
#include "client/tests/module_write_cases.hpp"
#include "client/tests/own_network.hpp"
#include "client/tests/writable_module.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

using testing::SeenRequest;
using testing::Takes;
using testing::WritableModule;

TEST(ModuleWrites, AChangeTheModuleDidNotMakeFailsAndSaysWhatItShows) {
  struct Command {
    const char* label;
    std::vector<std::string> args;
    bool guest;  // the module's visibility before: the opposite of what is asked
    std::string done;
  };
  const std::vector<Command> commands{
      {"ssid-visible off", {"wifi", "ssid-visible", "127.0.0.1", "off"}, true,
       "SSID hidden (takes effect after the module restarts: `omvela wifi reboot`)\n"},
      {"ssid-visible on", {"wifi", "ssid-visible", "127.0.0.1", "on"}, false,
       "SSID visible (takes effect after the module restarts: `omvela wifi reboot`)\n"},
      {"name", {"name", "127.0.0.1", "New name"}, true, "renamed to \"New name\"\n"},
  };
  struct Answer {
    Takes takes;
    // The error line for each command, in the order above; empty where it succeeds.
    std::vector<std::string> errors;
  };
  const std::vector<Answer> answers{
      {Takes::Yes, {"", "", ""}},
      {Takes::No,
       {"error: the module accepted the change but its access point is still visible\n",
        "error: the module accepted the change but its access point is still hidden\n",
        "error: the Wi-Fi module accepted the new name but keeps \"Old name\"\n"}},
      {Takes::ReadsRefused,
       {"error: reading the access point back: HTTP: POST /export/config: 500",
        "error: reading the access point back: HTTP: POST /export/config: 500",
        "error: reading the name back from the Wi-Fi module: HTTP: GET /ajax/fs/config.xml: 500"}},
      {Takes::ItemMissing,
       {"error: could not read the access point visibility back\n",
        "error: could not read the access point visibility back\n",
        "error: the Wi-Fi module accepted the new name but keeps \"\"\n"}},
  };
  for (const auto& a : answers) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const auto& c = commands[i];
      SCOPED_TRACE(fmt::format("{} / answer {}", c.label, static_cast<int>(a.takes)));
      WritableModule state(a.takes, c.guest);
      testing::FakeModule module([&](const SeenRequest& r) { return state.answer(r); });
      std::vector<std::string> args{"--http-port", std::to_string(module.port())};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto run = testing::run_omvela(args);
      if (a.errors[i].empty()) {
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, c.done);
      } else {
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(a.errors[i])) << run.err;
      }
    }
  }
}


// Every value each write carries, against every way a module takes a write badly.
TEST(ModuleWrites, EveryValueWrittenIsReadBackAndToldAsChecked) {
  for (const auto& c : testing::write_cases()) {
    SCOPED_TRACE(c.name);
    testing::RecordModule state(c.behaviour, c.saved);
    for (const auto& [key, text] : c.ap) state.set_ap(key, text);
    testing::FakeModule module([&](const SeenRequest& r) { return state.answer(r); });
    std::vector<std::string> args{"--http-port", std::to_string(module.port())};
    for (const auto& a : c.args) args.push_back(testing::for_unit(a, "127.0.0.1"));
    auto run = testing::run_omvela(args);
    // The plan commands tell each unit's failure on its line, then fail as a whole.
    const bool per_unit = c.args[0] == "wifi" && c.args[1] != "ssid-visible";
    if (c.error.empty()) {
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.out, testing::for_unit(c.out, "127.0.0.1"));
    } else if (per_unit) {
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(run.out, "127.0.0.1: FAILED: " + c.error + "\n");
    } else {
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "error: " + c.error + "\n");
    }
  }
}

// A restart the module answers 200 without saying it restarts is not told as one: the
// restart command fails, and a change ends with the module's words in place of
// "restarting" (through the filter of the passphrases it was sent).
TEST(ModuleWrites, ARestartTheModuleDoesNotConfirmIsToldSo) {
  struct Case {
    const char* name;
    testing::Scripted answer;
    // After "the Wi-Fi module did not confirm the restart": alone, and after a change
    // that sent the passphrase "desk-pass-42".
    std::string said;
    std::string said_after_change;
  };
  const Case cases[] = {
      {"a page saying it failed", testing::ok("<html><body><h1>Reboot failed</h1>flash busy</body></html>"),
       "; it answered: Reboot failed flash busy", "; it answered: Reboot failed flash busy"},
      {"an empty page", testing::ok(""), "; its answer was empty", "; its answer was empty"},
      {"a page quoting the passphrase", testing::ok("cannot reboot while saving desk-pass-42"),
       "; it answered: cannot reboot while saving desk-pass-42", "; it answered: (not shown: it may hold a passphrase)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordModule state({}, {"Home"});
    state.answer_restart(c.answer);
    testing::FakeModule module([&](const SeenRequest& r) { return state.answer(r); });
    const std::string port = std::to_string(module.port());
    const std::string unconfirmed = "the Wi-Fi module did not confirm the restart";
    auto reboot = testing::run_omvela({"--http-port", port, "wifi", "reboot", "127.0.0.1"});
    EXPECT_EQ(reboot.code, 1);
    EXPECT_EQ(reboot.out, "");
    EXPECT_EQ(reboot.err, "error: " + unconfirmed + c.said + "\n");
    const std::string words = unconfirmed + c.said_after_change;
    auto join = testing::run_omvela(
        {"--http-port", port, "wifi", "join", "--ssid", "Office", "--passphrase", "desk-pass-42", "127.0.0.1"});
    EXPECT_EQ(join.code, 0) << join.err;
    EXPECT_TRUE(join.out.ends_with("127.0.0.1: the changes are saved, but " + words +
                                   "; if the unit does not join the network, switch it off and on\n"))
        << join.out;
    EXPECT_EQ(join.out.find("restarting"), std::string::npos) << join.out;
  }
}

// Through the unit's own access point (the module at 192.168.0.1): a refusal fails as
// anywhere; only a link lost once the new password has gone out is the expected cut, told
// as a change sent; and a change the link survives is read back.
TEST(ModuleWrites, ThroughTheUnitsOwnAccessPointOnlyALostLinkIsTheExpectedCut) {
  if (auto why = testing::without_own_network()) GTEST_SKIP() << *why;
  using testing::Behaves;
  const std::string warning =
      "192.168.0.1: changing the password of the access point this computer is joined to; expect to be disconnected\n";
  const std::string sent =
      "192.168.0.1: access point change sent (password set (WPA2)); it could not be read back\n"
      "192.168.0.1: this computer should now be disconnected from the unit's access point\n";
  const std::string file = (std::filesystem::temp_directory_path() / ("omvela-own-ap-" + std::to_string(::getpid()) + ".toml")).string();
  std::ofstream(file) << "[[network]]\nssid = \"Office\"\npassphrase = \"desk-pass-42\"\n[access_point]\npassphrase = \"new-ap-pass\"\n";
  const std::vector<std::string> set{"wifi", "ap", "--passphrase", "new-ap-pass", "192.168.0.1"};
  const std::vector<std::string> rename{"wifi", "ap", "--ssid", "Stage AP", "192.168.0.1"};
  const std::vector<std::string> apply{"wifi", "apply", file, "192.168.0.1"};
  struct Case {
    const char* name;
    std::optional<Behaves> takes;  // none: nothing answers at 192.168.0.1
    std::vector<std::string> args;
    int code;
    std::string out;  // a line ending in "…" is matched by its beginning
  };
  const Case cases[] = {
      {"password, refused", Behaves::Refuses, set, 1,
       warning + "192.168.0.1: FAILED: changing the access point: HTTP: POST /import/config: 500 Internal Server Error: "
                 "Import failed: the record was refused\n"},
      {"password, the link lost with the import", Behaves::Cuts, set, 0, warning + sent},
      {"password, the link lost after the answer", Behaves::CutsAfter, set, 0, warning + sent},
      {"password, the link kept", Behaves::Yes, set, 0,
       warning + "192.168.0.1: access point password set (WPA2) (checked: security and encryption; the password itself "
                 "cannot be read back)\n"},
      {"password, nothing changed", Behaves::Nothing, set, 1,
       warning + "192.168.0.1: FAILED: the module accepted the change but its access point security is still \"None\"\n"},
      {"password, no module there", std::nullopt, set, 1, warning + "192.168.0.1: FAILED: reading the access point: …"},
      {"new name, made", Behaves::Yes, rename, 0, "192.168.0.1: access point renamed to \"Stage AP\" (checked)\n"},
      {"new name, refused", Behaves::Refuses, rename, 1,
       "192.168.0.1: FAILED: changing the access point: HTTP: POST /import/config: 500 Internal Server Error: Import "
       "failed: the record was refused\n"},
      {"new name, the link lost", Behaves::Cuts, rename, 1, "192.168.0.1: FAILED: changing the access point: HTTP: …"},
      {"networks and password, the link lost", Behaves::Cuts, apply, 0,
       warning + "192.168.0.1: saved networks \"Office\"\n192.168.0.1: network \"Office\" (checked: name, network name, "
                 "state, security and encryption; the password itself cannot be read back)\n"
                 "192.168.0.1: access point change sent (password set (WPA2)); it could not be read back\n"
                 "192.168.0.1: rejoin the access point with its new password and run `omvela wifi reboot 192.168.0.1` (or "
                 "power-cycle the unit) so it starts using the saved networks\n"
                 "192.168.0.1: this computer should now be disconnected from the unit's access point\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordModule state(testing::Behaviour(c.takes.value_or(Behaves::Yes)));
    std::optional<testing::FakeModule> module;
    std::uint16_t port = 0;
    if (c.takes) {
      module.emplace([&](const SeenRequest& r) { return state.answer(r); }, testing::kOwnApAddress);
      port = module->port();
    } else {
      port = testing::closed_port(testing::kOwnApAddress);
    }
    std::vector<std::string> args{"--http-port", std::to_string(port)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = testing::run_omvela(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.out.ends_with("…")) {
      EXPECT_TRUE(run.out.starts_with(c.out.substr(0, c.out.size() - std::string_view("…").size()))) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace omvela::cli
