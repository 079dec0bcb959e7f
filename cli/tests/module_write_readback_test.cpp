// The console's writes to a Wi-Fi module are read back: a module answers an import or a
// name write 200 whatever it made of it, so a change it did not make is an error that
// says what the module shows, never a line that reports it done.
#include "cli/tests/omvela_process.hpp"
#include "client/tests/module_write_cases.hpp"
#include "client/tests/writable_module.hpp"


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
    // that sent the passphrase "office-pass-1".
    std::string said;
    std::string said_after_change;
  };
  const Case cases[] = {
      {"a page saying it failed", testing::ok("<html><body><h1>Reboot failed</h1>flash busy</body></html>"),
       "; it answered: Reboot failed flash busy", "; it answered: Reboot failed flash busy"},
      {"an empty page", testing::ok(""), "; its answer was empty", "; its answer was empty"},
      {"a page quoting the passphrase", testing::ok("cannot reboot while saving office-pass-1"),
       "; it answered: cannot reboot while saving office-pass-1", "; it answered: (not shown: it may hold a passphrase)"},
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
        {"--http-port", port, "wifi", "join", "--ssid", "Office", "--passphrase", "office-pass-1", "127.0.0.1"});
    EXPECT_EQ(join.code, 0) << join.err;
    EXPECT_TRUE(join.out.ends_with("127.0.0.1: the changes are saved, but " + words +
                                   "; if the unit does not join the network, switch it off and on\n"))
        << join.out;
    EXPECT_EQ(join.out.find("restarting"), std::string::npos) << join.out;
  }
}

}  // namespace
}  // namespace omvela::cli
