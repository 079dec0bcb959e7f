#include "client/tests/co_assert.hpp"
#include "client/src/lib/async/broadcast.hpp"
#include "client/src/lib/async/oneshot.hpp"
#include "client/src/lib/async/queue.hpp"
#include "client/src/lib/async/state_cell.hpp"
#include "client/src/lib/async/task_group.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace omvela::async {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using asio::awaitable;
using asio::use_awaitable;

// Runs `body` to its end on a strand of a runtime of four threads, as the program runs
// its tasks; the test hangs instead of passing if anything it started still waits.
template <class F>
void run_on_threads(F body) {
  asio::io_context io;
  std::exception_ptr failed;
  auto strand = asio::make_strand(io);
  asio::co_spawn(strand, body(strand), [&](std::exception_ptr e) { failed = e; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_awaitable);
}

TEST(Queue, KeepsOrderAndClosesWhenTheLastSenderGoes) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto [tx, rx] = make_queue<int>(ex);
    {
      auto tx2 = tx;  // a copy keeps the queue open after the first goes
      asio::co_spawn(ex, [tx = std::move(tx)]() -> awaitable<void> {
        for (int i = 0; i < 1000; ++i) tx.send(int(i));
        co_return;
      }, asio::detached);
      asio::co_spawn(ex, [tx2]() -> awaitable<void> {
        co_await sleep_for(5ms);
        for (int i = 1000; i < 2000; ++i) tx2.send(int(i));
      }, asio::detached);
    }
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    CO_ASSERT(got.size() == 2000u);
    // Each sender's items stay in its order.
    int last_low = -1, last_high = 999;
    for (int v : got) {
      int& last = v < 1000 ? last_low : last_high;
      EXPECT_GT(v, last);
      last = v;
    }
    EXPECT_TRUE(rx.closed());
  });
}

TEST(Queue, ReceiverCloseRefusesSendsAndHandsBackTheRest) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto [tx, rx] = make_queue<int>(ex);
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    auto rest = rx.close();
    EXPECT_EQ(rest.size(), 2u);
    EXPECT_FALSE(tx.send(3));
    EXPECT_FALSE(rx.try_pop());
    co_return;
  });
}

// A wait that loses the race against another branch takes nothing, so nothing is lost.
TEST(Queue, WaitLosingARaceLosesNoItem) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto [tx, rx] = make_queue<int>(ex);
    asio::steady_timer timer(ex);
    int received = 0;
    asio::co_spawn(ex, [tx = std::move(tx)]() -> awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        tx.send(int(i));
        if (i % 16 == 0) co_await sleep_for(1ms);
      }
    }, asio::detached);
    for (;;) {
      timer.expires_after(100us);
      co_await (rx.async_wait(use_awaitable) || timer.async_wait(use_awaitable));
      while (rx.try_pop()) ++received;
      if (rx.closed()) break;
    }
    EXPECT_EQ(received, 200);
  });
}

TEST(OneShot, DeliversOnceOrReportsTheDroppedSender) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    {
      auto [tx, rx] = make_oneshot<std::string>(ex);
      asio::co_spawn(ex, [tx = std::move(tx)]() mutable -> awaitable<void> {
        co_await sleep_for(2ms);
        EXPECT_TRUE(tx.send("answer"));
      }, asio::detached);
      EXPECT_EQ(co_await rx.recv(), "answer");
    }
    {
      auto [tx, rx] = make_oneshot<int>(ex);
      EXPECT_TRUE(tx.send(7));  // sent before anyone waits
      EXPECT_EQ(co_await rx.recv(), 7);
    }
    {
      auto [tx, rx] = make_oneshot<int>(ex);
      { auto gone = std::move(tx); }
      EXPECT_EQ(co_await rx.recv(), std::nullopt);
    }
    {
      auto [tx, rx] = make_oneshot<int>(ex);
      { auto gone = std::move(rx); }
      EXPECT_FALSE(tx.send(1));
    }
  });
}

TEST(OneShot, WaitCanBeCancelled) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto [tx, rx] = make_oneshot<int>(ex);
    asio::steady_timer timer(ex, 5ms);
    auto r = co_await (rx.recv() || timer.async_wait(use_awaitable));
    EXPECT_EQ(r.index(), 1u);
  });
}

TEST(Broadcast, SubscribersSeeLaterValuesInOrderThenTheEnd) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    std::optional<BroadcastSender<int>> tx = make_broadcast<int>(ex, 256);
    tx->send(-1);  // before anyone subscribed: seen by no one
    auto a = tx->subscribe();
    auto b = tx->subscribe();
    asio::co_spawn(ex, [tx = std::move(*tx)]() -> awaitable<void> {
      for (int i = 0; i < 100; ++i) {
        tx.send(int(i));
        if (i % 10 == 0) co_await sleep_for(1ms);
      }
    }, asio::detached);
    tx.reset();
    for (auto* rx : {&a, &b}) {
      for (int i = 0; i < 100; ++i) {
        auto got = co_await rx->recv();
        CO_ASSERT(std::holds_alternative<int>(got));
        EXPECT_EQ(std::get<int>(got), i);
      }
      EXPECT_TRUE(std::holds_alternative<Ended>(co_await rx->recv()));
    }
  });
}

TEST(Broadcast, SlowSubscriberLosesTheOldestAndIsToldHowMany) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto tx = make_broadcast<int>(ex, 4);
    auto rx = tx.subscribe();
    for (int i = 0; i < 10; ++i) tx.send(int(i));
    EXPECT_EQ(std::get<Lagged>(rx.try_recv()).missed, 6u);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(std::get<int>(rx.try_recv()), i);
    EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_recv()));
    co_return;
  });
}

// A copied receiver goes on from where the original stood and counts as a receiver of
// its own; with no receiver left, nothing sent is kept for a later one.
TEST(Broadcast, CopiesReceiveLikeTheOriginalAndNothingIsKeptForNobody) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto tx = make_broadcast<int>(ex, 8);
    std::optional<BroadcastReceiver<int>> a = tx.subscribe();
    tx.send(1);
    auto b = *a;
    a.reset();
    tx.send(2);
    EXPECT_EQ(std::get<int>(b.try_recv()), 1);
    EXPECT_EQ(std::get<int>(b.try_recv()), 2);
    { auto gone = std::move(b); }
    tx.send(3);
    auto c = tx.subscribe();
    tx.send(4);
    EXPECT_EQ(std::get<int>(c.try_recv()), 4);
    EXPECT_TRUE(std::holds_alternative<Empty>(c.try_recv()));
    co_return;
  });
}

TEST(StateCell, ChangesCoalesceAndTheEndFollowsTheLastChange) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto [writer, reader] = make_state_cell<std::vector<int>>(ex, {});
    auto changes = reader.changes();
    auto w = std::make_shared<StateWriter<std::vector<int>>>(std::move(writer));
    w->modify([](auto& v) { v.push_back(1); });
    w->modify([](auto& v) { v.push_back(2); });
    EXPECT_TRUE(co_await changes.changed());  // two changes, reported once
    EXPECT_EQ(reader.get(), (std::vector<int>{1, 2}));
    asio::co_spawn(ex, [w]() -> awaitable<void> {
      co_await sleep_for(2ms);
      w->modify([](auto& v) { v.push_back(3); });
    }, asio::detached);
    EXPECT_TRUE(co_await changes.changed());
    EXPECT_EQ(reader.get().size(), 3u);
    w->modify([](auto& v) { v.clear(); });
    w.reset();
    EXPECT_TRUE(co_await changes.changed());  // the change made before the writer went
    EXPECT_FALSE(co_await changes.changed());
    EXPECT_TRUE(reader.get().empty());  // the last value stays readable
  });
}

TEST(StateCell, ReadersNeverSeeHalfAnUpdate) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto [writer, reader] = make_state_cell<std::pair<int, int>>(ex, {0, 0});
    std::atomic<bool> done = false;
    std::thread t([&, w = std::move(writer)]() mutable {
      for (int i = 1; i <= 20000; ++i) w.modify([i](auto& p) { p = {i, -i}; });
      done = true;
    });
    while (!done) {
      auto p = reader.get();
      EXPECT_EQ(p.first, -p.second);
    }
    t.join();
    co_return;
  });
}

// Task bodies take what they use as parameters: a coroutine lambda's captures would
// die with the lambda, before the task runs.
awaitable<void> count_after(asio::any_io_executor strand, std::chrono::milliseconds pause,
                            std::shared_ptr<std::atomic<int>> done) {
  asio::steady_timer t(strand, pause);
  co_await t.async_wait(asio::use_awaitable);
  ++*done;
}

awaitable<void> throw_broken() {
  throw std::runtime_error("broken");
  co_return;
}

// Counts the waits that ended with operation_aborted.
awaitable<void> wait_long(asio::any_io_executor strand, std::shared_ptr<std::atomic<int>> aborted) {
  asio::steady_timer t(strand, 1h);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted && aborted) ++*aborted;
}

TEST(TaskGroup, WaitsForEveryTaskAndReportsTheFirstException) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto done = std::make_shared<std::atomic<int>>(0);
    TaskGroup group;
    auto none = co_await group.wait();  // nothing started: nothing to wait for
    EXPECT_EQ(none, nullptr);
    for (int i = 0; i < 50; ++i) {
      group.spawn(ex, [&](asio::any_io_executor strand) { return count_after(strand, std::chrono::milliseconds(i % 5), done); });
    }
    auto all = co_await group.wait();
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(done->load(), 50);

    group.spawn(ex, [](auto) { return throw_broken(); });
    auto error = co_await group.wait();
    CO_ASSERT(error != nullptr);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
  });
}

// An aborted task wakes from its wait with operation_aborted and ends; the wait
// returns once it has, so nothing it holds outlives the abort.
TEST(TaskGroup, AbortEndsBlockedTasksAndWaitSeesThemEnd) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto woke = std::make_shared<std::atomic<int>>(0);
    TaskGroup group;
    for (int i = 0; i < 10; ++i) {
      group.spawn(ex, [&](asio::any_io_executor strand) { return wait_long(strand, woke); });
    }
    EXPECT_EQ(group.size(), 10u);
    group.abort_all();
    EXPECT_EQ(group.size(), 0u);
    auto ended = co_await group.wait();
    EXPECT_EQ(ended, nullptr);
    EXPECT_EQ(woke->load(), 10);
  });
}

awaitable<void> mark(std::shared_ptr<std::vector<std::atomic<int>>> runs, std::size_t i) {
  ++(*runs)[i];
  co_return;
}

// Many tasks started at once: each index runs once, a throwing one is reported, and
// an abort right after the start (before the loops have begun them) still ends them all.
TEST(TaskGroup, SpawnEachRunsEveryIndexOnceAndAbortsLikeSpawn) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    auto runs = std::make_shared<std::vector<std::atomic<int>>>(40);
    TaskGroup group;
    group.spawn_each(ex, 40, [runs](std::size_t i, const asio::any_io_executor&) { return mark(runs, i); });
    group.spawn_each(ex, 0, [](std::size_t, const asio::any_io_executor&) { return throw_broken(); });
    EXPECT_EQ(co_await group.wait(), nullptr);
    for (const auto& n : *runs) EXPECT_EQ(n.load(), 1);

    group.spawn_each(ex, 3, [](std::size_t, const asio::any_io_executor&) { return throw_broken(); });
    auto error = co_await group.wait();
    CO_ASSERT(error != nullptr);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);

    auto woke = std::make_shared<std::atomic<int>>(0);
    TaskGroup blocked;
    blocked.spawn_each(ex, 10, [woke](std::size_t, const asio::any_io_executor& strand) { return wait_long(strand, woke); });
    EXPECT_EQ(blocked.size(), 10u);
    blocked.abort_all();
    EXPECT_EQ(co_await blocked.wait(), nullptr);
    EXPECT_EQ(woke->load(), 10);
  });
}

// Dropping the group is an abort: the runtime runs dry instead of hanging on a task.
TEST(TaskGroup, DroppingTheGroupAbortsItsTasks) {
  run_on_threads([](asio::any_io_executor ex) -> awaitable<void> {
    TaskGroup group;
    group.spawn(ex, [](asio::any_io_executor strand) { return wait_long(strand, nullptr); });
    TaskGroup other = std::move(group);
    co_return;
  });
}

}  // namespace
}  // namespace omvela::async
