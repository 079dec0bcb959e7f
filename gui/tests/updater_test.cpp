// The updater's state machine over a scripted update framework: what the page sees
// (status and "update" events), what the framework is asked, and update.log.
#include "gui/tests/fake_update_manager.hpp"
#include "gui/src/updater/feed_address.hpp"
#include "gui/src/updater/update_log.hpp"
#include "gui/src/updater/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace omvela::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeFramework;
using testing::RecordingHost;
using testing::release;

std::string text(const Json& v) { return v.is_null() ? "-" : v.is_string() ? v.get<std::string>() : v.dump(); }

// "phase/percent/target/ready/error", the parts of an update event the card reads.
std::string brief(const Json& view) {
  return text(view["phase"]) + "/" + text(view["percent"]) + "/" + text(view["target"]) + "/" +
         text(view["ready"]) + "/" + text(view["error"]);
}

std::vector<std::string> update_events(const RecordingHost& host) {
  std::vector<std::string> out;
  for (auto& [name, payload] : host.events()) {
    EXPECT_EQ(name, "update");
    out.push_back(brief(payload));
  }
  return out;
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("omvela-updater-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<Updater> make() {
    UpdaterOptions options;
    options.feed = "https://user:secret@releases.example/updates?token=abc";
    options.log_dir = dir / "logs";
    options.clock = [] { return std::chrono::system_clock::time_point(1772355907s); };
    return Updater::create(host, fw.factory(), options);
  }
  // The log's messages without their stamps.
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (auto& line : read_lines(dir / "logs" / "update.log")) {
      EXPECT_EQ(line.substr(0, 22), "2026-03-01 09:05:07Z  ");
      out.push_back(line.substr(22));
    }
    return out;
  }

  std::filesystem::path dir;
  FakeFramework fw;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST_F(UpdaterTest, UnmanagedCopyShowsItsVersionAndRefusesEverything) {
  fw.installed = false;
  auto u = make();
  EXPECT_FALSE(u->managed());
  auto expected = R"({"version":"0.1.1","managed":false,"phase":"idle","percent":0,"target":null,)"
                  R"("ready":null,"appliesOnExit":true,"error":null})";
  EXPECT_EQ(Json(u->status()).dump(), expected);
  u->check();
  EXPECT_EQ(u->restart_into_update().error(), "This copy wasn't installed, so it can't update itself.");
  u->install_on_exit();
  EXPECT_EQ(Json(u->status()).dump(), expected);
  EXPECT_TRUE(host->events().empty());
  EXPECT_TRUE(host->exits().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "update.log"));
}

TEST_F(UpdaterTest, ManagedCopyStartsReadyWhenADownloadWaits) {
  fw.version = "0.2.0";
  fw.pending = release("0.3.0");
  auto u = make();
  EXPECT_EQ(brief(Json(u->status())), "ready/0/-/0.3.0/-");
  EXPECT_EQ(u->status().version, "0.2.0");
  EXPECT_TRUE(host->events().empty());  // nothing is sent while it is built
  // The logged feed shows neither the login nor the query.
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Omvela 0.2.0 started; feed https://releases.example/updates"});
}

struct CheckCase {
  const char* name;
  std::optional<std::string> pending;
  std::vector<FrameworkResult<std::optional<UpdateInfo>>> checks;
  std::vector<FakeFramework::Download> downloads;
  std::vector<std::string> events;
  std::vector<std::string> log;  // after the start line
  int download_calls;
};

const std::vector<CheckCase>& check_cases() {
  static const std::vector<CheckCase> cases = {
      {"nothing newer", {}, {}, {}, {"checking/0/-/-/-", "current/0/-/-/-"}, {}, 0},
      {"nothing newer while a download waits",
       "0.2.0",
       {},
       {},
       {"checking/0/-/0.2.0/-", "ready/0/-/0.2.0/-"},
       {},
       0},
      {"feed fails",
       {},
       {std::unexpected(FrameworkError{"feed unreachable"})},
       {},
       {"checking/0/-/-/-", "failed/0/-/-/feed unreachable"},
       {"Update check failed: feed unreachable"},
       0},
      {"feed fails while a download waits",
       "0.2.0",
       {std::unexpected(FrameworkError{"feed unreachable"})},
       {},
       {"checking/0/-/0.2.0/-", "ready/0/-/0.2.0/feed unreachable"},
       {"Update check failed: feed unreachable"},
       0},
      {"feed offers the release already downloaded",
       "0.2.0",
       {std::optional<UpdateInfo>(UpdateInfo{release("0.2.0")})},
       {},
       {"checking/0/-/0.2.0/-", "ready/0/-/0.2.0/-"},
       {},
       0},
      {"download ends well; repeated percentages dropped",
       {},
       {std::optional<UpdateInfo>(UpdateInfo{release("0.2.0")})},
       {{{0, 10, 10, 55, 55, 55, 100}, {}}},
       {"checking/0/-/-/-", "downloading/0/0.2.0/-/-", "downloading/10/0.2.0/-/-", "downloading/55/0.2.0/-/-",
        "downloading/100/0.2.0/-/-", "ready/100/-/0.2.0/-"},
       {"Downloading 0.2.0", "0.2.0 downloaded; ready to install"},
       1},
      {"download fails",
       {},
       {std::optional<UpdateInfo>(UpdateInfo{release("0.2.0")})},
       {{{20, 40}, "package signature does not verify"}},
       {"checking/0/-/-/-", "downloading/0/0.2.0/-/-", "downloading/20/0.2.0/-/-", "downloading/40/0.2.0/-/-",
        "downloading/40/-/-/-", "failed/40/-/-/package signature does not verify"},
       {"Downloading 0.2.0", "Download of 0.2.0 failed: package signature does not verify"},
       1},
      {"newer download fails while an earlier one waits",
       "0.2.0",
       {std::optional<UpdateInfo>(UpdateInfo{release("0.3.0")})},
       {{{}, "connection closed"}},
       {"checking/0/-/0.2.0/-", "downloading/0/0.3.0/0.2.0/-", "downloading/0/-/0.2.0/-",
        "ready/0/-/0.2.0/connection closed"},
       {"Downloading 0.3.0", "Download of 0.3.0 failed: connection closed"},
       1},
  };
  return cases;
}

TEST_F(UpdaterTest, ChecksShowEachStepToThePage) {
  for (const auto& c : check_cases()) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    fw.pending = c.pending ? std::optional(release(*c.pending)) : std::nullopt;
    fw.checks.assign(c.checks.begin(), c.checks.end());
    fw.downloads.assign(c.downloads.begin(), c.downloads.end());
    fw.download_calls = 0;
    host->clear();
    auto u = make();
    u->check();
    EXPECT_EQ(update_events(*host), c.events);
    EXPECT_EQ(fw.download_calls, c.download_calls);
    auto log = log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), c.log);
    // Every event carries the whole record, and the last one is the status.
    EXPECT_EQ(host->events().back().second, Json(u->status()));
  }
}

TEST_F(UpdaterTest, ACheckWhileAnotherRunsChangesNothing) {
  std::promise<void> entered, release_check;
  auto released = release_check.get_future().share();
  fw.during_check = [&] {
    entered.set_value();
    released.wait();
  };
  auto u = make();
  std::thread first([&] { u->check(); });
  entered.get_future().wait();
  u->check();
  EXPECT_EQ(fw.check_calls, 1);
  EXPECT_EQ(update_events(*host), std::vector<std::string>{"checking/0/-/-/-"});
  EXPECT_EQ(phase_word(u->status().phase), "checking");
  release_check.set_value();
  first.join();
  EXPECT_EQ(phase_word(u->status().phase), "current");
}

TEST_F(UpdaterTest, RestartHandsTheDownloadOverOnceAndExits) {
  fw.checks.push_back(std::optional<UpdateInfo>(UpdateInfo{release("0.2.0")}));
  fw.downloads.push_back({{100}, {}});
  auto u = make();
  EXPECT_EQ(u->restart_into_update().error(), "No update has finished downloading yet.");
  EXPECT_EQ(log_messages().size(), 1u);
  u->check();
  auto events_before = host->events().size();

  ASSERT_TRUE(u->restart_into_update());
  ASSERT_EQ(fw.hand_overs.size(), 1u);
  EXPECT_EQ(fw.hand_overs[0].release.version, "0.2.0");
  EXPECT_TRUE(fw.hand_overs[0].silent);
  EXPECT_TRUE(fw.hand_overs[0].restart);
  EXPECT_TRUE(fw.hand_overs[0].args.empty());
  EXPECT_EQ(host->exits(), std::vector<int>{0});

  // Handed over: a second restart only asks to exit again, checks and closing the
  // app do nothing more.
  ASSERT_TRUE(u->restart_into_update());
  u->check();
  u->install_on_exit();
  EXPECT_EQ(fw.hand_overs.size(), 1u);
  EXPECT_EQ(fw.check_calls, 1);
  EXPECT_EQ(host->exits(), (std::vector<int>{0, 0}));
  EXPECT_EQ(host->events().size(), events_before);
  EXPECT_EQ(log_messages().back(), "Restarting into 0.2.0");
}

TEST_F(UpdaterTest, AFailedRestartLeavesTheStatusAndClosingTriesASilentInstall) {
  fw.pending = release("0.2.0");
  fw.hand_over_error = "the apply step could not start";
  auto u = make();
  auto before = u->status();
  EXPECT_EQ(u->restart_into_update().error(), "the apply step could not start");
  EXPECT_EQ(u->status(), before);
  EXPECT_TRUE(host->events().empty());
  EXPECT_TRUE(host->exits().empty());
  u->install_on_exit();
  fw.hand_over_error.reset();
  u->install_on_exit();
  ASSERT_EQ(fw.hand_overs.size(), 1u);
  EXPECT_FALSE(fw.hand_overs[0].restart);
  EXPECT_TRUE(fw.hand_overs[0].silent);
  u->install_on_exit();  // already handed over
  EXPECT_EQ(fw.hand_overs.size(), 1u);
  EXPECT_TRUE(host->events().empty());
  EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                "Omvela 0.1.1 started; feed https://releases.example/updates",
                                "Restart into 0.2.0 failed: the apply step could not start",
                                "Install on exit failed: the apply step could not start",
                                "Installing 0.2.0 on exit",
                            }));
}

TEST_F(UpdaterTest, ClosingWithoutADownloadHandsNothingOver) {
  auto u = make();
  u->install_on_exit();
  EXPECT_TRUE(fw.hand_overs.empty());
  EXPECT_EQ(log_messages().size(), 1u);
}

TEST(UpdateLog, StampsInUtc) {
  struct Case {
    std::int64_t seconds;
    const char* stamp;
  };
  for (auto [s, stamp] : std::vector<Case>{{0, "1970-01-01 00:00:00Z"},
                                           {-86401, "1970-01-01 00:00:00Z"},
                                           {1772355907, "2026-03-01 09:05:07Z"},
                                           {951868799, "2000-02-29 23:59:59Z"},
                                           {253402300799, "9999-12-31 23:59:59Z"}}) {
    EXPECT_EQ(log_stamp(s), stamp) << s;
  }
  EXPECT_EQ(log_stamp(std::chrono::system_clock::time_point(-1500ms)), "1970-01-01 00:00:00Z");
}

TEST(UpdateLog, UnwritableFolderDropsTheLine) {
  append_log_line("/proc/omvela-cannot-be-here/update.log", std::chrono::system_clock::now(), "lost");
  SUCCEED();
}

TEST(FeedAddress, VariableMustBeUnicode) {
  EXPECT_EQ(choose_feed_address("https://127.0.0.1:9/updates", "https://built.in/updates"),
            "https://127.0.0.1:9/updates");
  EXPECT_EQ(choose_feed_address(nullptr, "https://built.in/updates"), "https://built.in/updates");
  EXPECT_EQ(choose_feed_address("https://h\xff/updates", "https://built.in/updates"), "https://built.in/updates");
}

TEST(FeedAddress, LogShowsNoLoginOrQuery) {
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"https://host/updates", "https://host/updates"},
           {"https://u:p@host:8443/updates?k=v#x", "https://host:8443/updates"},
           {"https://host/a@b/updates", "https://host/a@b/updates"},
           {"https://tok@host", "https://host"},
           {"https://host/\x1b[2J\u202Eupdates", "https://host/[2Jupdates"},
       })
    EXPECT_EQ(shown_feed_address(in), out) << in;
  const auto shown = shown_feed_address("https://host/" + std::string(5000, 'a'));
  EXPECT_EQ(shown, "https://host/" + std::string(kShownAddressMaxChars - 13, 'a') + "\u2026");
}

}  // namespace
}  // namespace omvela::app
