// The page's update commands and the background check, run as the app runs them:
// coroutines on a runtime handing the updater's work to a blocking pool.
#include "gui/tests/fake_update_manager.hpp"
#include "gui/src/backend/app_backend.hpp"
#include "gui/src/updater/update_jobs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace omvela::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeFramework;
using testing::RecordingHost;
using testing::release;

struct Jobs : ::testing::Test {
  std::shared_ptr<Updater> make() {
    UpdaterOptions options;
    options.feed = "https://127.0.0.1:9/updates";
    return Updater::create(host, fw.factory(), options);
  }
  template <class T>
  T run(asio::awaitable<T> job) {
    auto f = asio::co_spawn(ioc, std::move(job), asio::use_future);
    ioc.run();
    ioc.restart();
    return f.get();
  }
  FakeFramework fw;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  asio::io_context ioc;
  asio::thread_pool blocking{2};
  asio::any_io_executor pool = blocking.get_executor();
};

TEST_F(Jobs, UnmanagedCopyAnswersItsStatusAndRefusesRestart) {
  fw.installed = false;
  auto u = make();
  auto status = run(run_update_check(u, pool));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, Json(u->status()));
  EXPECT_EQ((*status)["managed"], false);
  EXPECT_EQ(run(run_update_restart(u, pool)).error(),
            "This copy wasn't installed, so it can't update itself.");
  EXPECT_TRUE(host->events().empty());
}

TEST_F(Jobs, CheckAnswersTheStatusRightAfterIt) {
  fw.checks.push_back(std::optional<UpdateInfo>(UpdateInfo{release("0.2.0")}));
  fw.downloads.push_back({{50, 100}, {}});
  auto u = make();
  EXPECT_EQ(run(run_update_restart(u, pool)).error(), "No update has finished downloading yet.");
  auto status = run(run_update_check(u, pool));
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["phase"], "ready");
  EXPECT_EQ((*status)["ready"], "0.2.0");
  auto restarted = run(run_update_restart(u, pool));
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->is_null());
  EXPECT_EQ(host->exits(), std::vector<int>{0});
}

TEST_F(Jobs, BackgroundCheckWaitsFirstThenPausesAfterEachCheck) {
  auto u = make();
  std::vector<std::string> steps;
  std::mutex mutex;
  fw.during_check = [&] {
    std::lock_guard lock(mutex);
    steps.push_back("check");
  };
  // Records each wait; the third one never ends, which stops the loop for the test.
  asio::steady_timer never(ioc, asio::steady_timer::time_point::max());
  UpdateSleep sleep = [&](std::chrono::seconds d) -> asio::awaitable<void> {
    std::size_t waits = 0;
    {
      std::lock_guard lock(mutex);
      steps.push_back("wait " + std::to_string(d.count()));
      for (auto& s : steps) waits += s.starts_with("wait");
    }
    if (waits == 3) {
      ioc.stop();
      co_await never.async_wait(asio::use_awaitable);
    }
  };
  auto job = background_update_check(u, pool, {}, sleep);
  asio::co_spawn(ioc, std::move(job), asio::detached);
  ioc.run();
  EXPECT_EQ(steps, (std::vector<std::string>{"wait 5", "check", "wait 14400", "check", "wait 14400"}));
}

// The backend wires the updater in: the background check starts only in an installed
// copy, the page's commands reach the updater, and closing hands a download over.
TEST_F(Jobs, BackendChecksInTheBackgroundOnlyWhenInstalled) {
  for (bool installed : {false, true}) {
    SCOPED_TRACE(installed);
    FakeFramework framework;
    framework.installed = installed;
    framework.checks.push_back(std::optional<UpdateInfo>(UpdateInfo{release("0.2.0")}));
    framework.downloads.push_back({{100}, {}});
    std::promise<void> checked;
    std::once_flag first;
    framework.during_check = [&] { std::call_once(first, [&] { checked.set_value(); }); };
    auto page = std::make_shared<RecordingHost>();
    BackendOptions options;
    options.workers = 1;
    options.update_timing = {std::chrono::seconds(0), std::chrono::seconds(86400)};
    options.updater = [&](std::shared_ptr<Host> h) {
      UpdaterOptions u;
      u.feed = "https://127.0.0.1:9/updates";
      return Updater::create(std::move(h), framework.factory(), u);
    };
    auto backend = make_app_backend(page, {}, options);
    if (installed) {
      ASSERT_EQ(checked.get_future().wait_for(60s), std::future_status::ready);
      // The status from memory shows the check's outcome once it has ended.
      for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        std::promise<Answer> answered;
        backend->invoke("update_status", Json::object(), [&](Answer a) { answered.set_value(std::move(a)); });
        if ((*answered.get_future().get())["phase"] == "ready") break;
        std::this_thread::sleep_for(10ms);
      }
    }
    std::promise<Answer> answered;
    backend->invoke("update_check", Json::object(), [&](Answer a) { answered.set_value(std::move(a)); });
    auto status = answered.get_future().get();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["phase"], installed ? "ready" : "idle");
    backend->on_exit();
    backend.reset();
    EXPECT_EQ(framework.check_calls, installed ? 2 : 0);
    EXPECT_EQ(framework.hand_overs.size(), installed ? 1u : 0u);
  }
}

}  // namespace
}  // namespace omvela::app
