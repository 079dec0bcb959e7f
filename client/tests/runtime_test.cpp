// The process's runtime: a task run to its end, its exception turned into an error,
// and work handed to the blocking threads.
#include "client/src/lib/runtime.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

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

}  // namespace
}  // namespace omvela
