// The process's runtime: a task run to its end, its exception turned into an error,
// and work handed to the blocking threads.
#include "client/src/lib/runtime.hpp"

#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/async/task_group.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace omvela {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(Runtime, BlockOnRunsTheTaskToItsEndAndStops) {
  Runtime runtime(RuntimeOptions{3, 1});
  EXPECT_EQ(runtime.workers(), 3u);
  auto answer = runtime.block_on([&]() -> asio::awaitable<int> {
    // Left behind on purpose: it ends with the runtime, not the other way round.
    asio::co_spawn(runtime.executor(), []() -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 1h);
      co_await t.async_wait(asio::use_awaitable);
    }, asio::detached);
    const auto caller = std::this_thread::get_id();
    const auto worker = co_await run_blocking(runtime, [] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, caller);
    co_return 42;
  }());
  ASSERT_TRUE(answer.has_value()) << to_string(answer.error());
  EXPECT_EQ(*answer, 42);
  EXPECT_EQ(runtime.escaped(), std::nullopt);
}

TEST(Runtime, ATaskThatThrowsIsAnInternalError) {
  Runtime runtime(RuntimeOptions{2, 1});
  auto ended = runtime.block_on([]() -> asio::awaitable<void> {
    throw std::runtime_error("out of cheese");
    co_return;
  }());
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(to_string(ended.error()), "internal error: out of cheese");
}


// New tasks spread over the worker threads; what serves a task stays on its thread.
TEST(Runtime, FreshStrandsSpreadOverTheLoopsAndLocalOnesStayOnTheCallersThread) {
  Runtime runtime(RuntimeOptions{3, 1});
  ASSERT_TRUE(runtime.start().has_value());
  const auto thread_of = [](auto executor) {
    return asio::post(executor, asio::use_future([] { return std::this_thread::get_id(); })).get();
  };
  std::set<std::thread::id> fresh;
  for (int i = 0; i < 6; ++i) fresh.insert(thread_of(async::next_loop(runtime.executor())));
  EXPECT_EQ(fresh.size(), 3u);

  const auto task = async::next_loop(runtime.executor());
  const auto own = thread_of(task);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(thread_of(async::own_loop(task)), own);
  EXPECT_TRUE(runtime.drain(30s));
}

// A thread starts for a loop only once work reaches it; the caller of block_on runs
// the first loop itself, so a task that starts nothing of its own needs no thread.
TEST(Runtime, ThreadsStartOnlyForTheLoopsThatAreGivenWork) {
  struct Case {
    int tasks;
    std::size_t threads;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{9, 3}}) {
    Runtime runtime(RuntimeOptions{4, 1});
    const auto caller = std::this_thread::get_id();
    auto ran = runtime.block_on([&]() -> asio::awaitable<std::thread::id> {
      async::TaskGroup group;
      for (int i = 0; i < c.tasks; ++i) group.spawn(runtime.executor(), [](auto) -> asio::awaitable<void> { co_return; });
      co_await group.wait();
      co_return std::this_thread::get_id();
    }());
    ASSERT_TRUE(ran.has_value()) << to_string(ran.error());
    EXPECT_EQ(*ran, caller) << c.tasks;
    EXPECT_EQ(runtime.threads_started(), c.threads) << c.tasks;
  }
}

// Tasks started together are shared out over the loops, each run on its loop's thread,
// on as many loops as give each its least share.
class TasksStartedTogether : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(TasksStartedTogether, SpreadOverTheLoops) {
  const auto [per_loop, loops] = GetParam();
  Runtime runtime(RuntimeOptions{3, 1});
  auto threads = runtime.block_on([&, per_loop = per_loop]() -> asio::awaitable<std::set<std::thread::id>> {
    auto seen = std::make_shared<std::vector<std::thread::id>>(9);
    // Not in one expression with the lambda: g++ 12 destroys a lambda that captures a
    // shared_ptr twice when a co_await shares its full expression.
    const auto executor = co_await asio::this_coro::executor;
    async::TaskGroup group;
    group.spawn_each(executor, 9, [seen](std::size_t i, const asio::any_io_executor& ex) {
      return [](std::shared_ptr<std::vector<std::thread::id>> seen, std::size_t i,
                asio::any_io_executor ex) -> asio::awaitable<void> {
        // On the loop it was given: a wait there resumes on the same thread.
        (*seen)[i] = std::this_thread::get_id();
        co_await asio::post(ex, asio::use_awaitable);
        EXPECT_EQ((*seen)[i], std::this_thread::get_id());
      }(seen, i, ex);
    }, per_loop);
    EXPECT_EQ(co_await group.wait(), nullptr);
    co_return std::set<std::thread::id>(seen->begin(), seen->end());
  }());
  ASSERT_TRUE(threads.has_value()) << to_string(threads.error());
  EXPECT_EQ(threads->size(), loops);
}

INSTANTIATE_TEST_SUITE_P(Runtime, TasksStartedTogether,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{1, 3}, std::pair<std::size_t, std::size_t>{5, 2},
                                           std::pair<std::size_t, std::size_t>{9, 1}, std::pair<std::size_t, std::size_t>{0, 3}));

// A loop whose worker has already returned can still be handed work by another loop
// while the runtime drains; that work runs before drain reports the runtime idle.
TEST(Runtime, DrainRunsWorkHandedToALoopThatHadRunOut) {
  Runtime runtime(RuntimeOptions{2, 1});
  ASSERT_TRUE(runtime.start().has_value());
  const auto first = async::next_loop(runtime.executor());
  const auto second = async::next_loop(runtime.executor());
  std::atomic<bool> ran{false};
  // Keeps the first loop busy a while after the second one has run out of work.
  asio::co_spawn(first, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
    co_await t.async_wait(asio::use_awaitable);
    asio::post(second, [&] { ran = true; });
  }, asio::detached);
  EXPECT_TRUE(runtime.drain(30s));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace omvela
