// The update commands of a copy that was not installed (a build folder), through the
// real backend behind the headless bridge.
#include "build_settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

#ifdef OMVELA_BRIDGE
TEST(UpdateBridge, UnmanagedCopyAnswersWithoutCheckingOrLogging) {
  // The process id keeps runs at the same time apart, and a leftover folder is removed first,
  // since the last check relies on the folder not existing.
  auto data = fs::temp_directory_path() / ("omvela-update-bridge-" + std::to_string(::getpid()));
  fs::remove_all(data);
  // The input ends after four commands, which lets the bridge finish. The update address is on
  // this machine, so even a mistaken check would not reach a real server.
  auto cmd = "printf '%s\\n' '{\"id\":1,\"cmd\":\"update_status\"}' '{\"id\":2,\"cmd\":\"update_check\"}' "
             "'{\"id\":3,\"cmd\":\"update_restart\"}' '{\"id\":4,\"cmd\":\"Update_status\"}' | XDG_DATA_HOME='" +
             data.string() + "' OMVELA_UPDATE_URL=https://127.0.0.1:9/updates '" + std::string(OMVELA_BRIDGE) + "'";
  std::FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::map<int, Json> answers;
  int events = 0;
  char buf[4096];
  // A line longer than the buffer would arrive in pieces and fail to parse.
  while (std::fgets(buf, sizeof buf, out)) {
    auto line = Json::parse(buf, nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << buf;
    // Answers are kept by id, so their order does not matter.
    if (line.contains("id"))
      answers[line["id"].get<int>()] = line;
    else
      ++events;
  }
  // The status is that of the pipeline's last command, the bridge.
  ASSERT_EQ(::pclose(out), 0);

  const Json status = Json::parse(std::string(R"({"version":")") + omvela::build::kVersion +
                                  R"(","managed":false,"phase":"idle","percent":0,"target":null,"ready":null,)"
                                  R"("appliesOnExit":true,"error":null})");
  EXPECT_EQ(answers[1]["ok"], status);
  // A check answers with the plain idle status, not an error.
  EXPECT_EQ(answers[2]["ok"], status);
  EXPECT_EQ(answers[3]["error"], "This copy wasn't installed, so it can't update itself.");
  // Command names are case-sensitive.
  EXPECT_EQ(answers[4]["error"], "Command Update_status not found");
  EXPECT_EQ(events, 0);  // no "update" event: nothing changed
  EXPECT_FALSE(fs::exists(data));  // and no update.log
}
#endif

}  // namespace
