// The console's writes to a Wi-Fi module are read back: a module answers an import or a
// name write 200 whatever it made of it, so a change it did not make is an error that
// says what the module shows, never a line that reports it done.
#include "cli/tests/omvela_process.hpp"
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

}  // namespace
}  // namespace omvela::cli
