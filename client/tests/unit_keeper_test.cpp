// The session keeper against simulated units: reconnecting after the unit restarts,
// retrying a unit that is not there, stopping on its owner's signal, and an abort that
// is not taken for a lost connection.
#include "client/src/lib/async/state_cell.hpp"
#include "client/src/lib/async/task_group.hpp"
#include "client/tests/session_fake_unit.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/src/unit/keeper.hpp"

#include <atomic>
#include <mutex>

namespace omvela::unit {
namespace {

using namespace omvela::testing;


// Both waits are cut to 20 ms because the tests go through several failed or lost connections;
// every other option keeps its default.
KeeperOptions fast_keeper() {
  KeeperOptions o;
  o.retry = 20ms;
  o.reconnect = 20ms;
  return o;
}

// Starts a simulator with a single transmitter on loopback. Starting can fail, so callers check
// the result before they take units()[0].
asio::awaitable<Result<sim::Simulator>> one_unit() {
  auto specs = sim::console_unit_specs(asio::ip::make_address("127.0.0.1"), 0, std::vector{DeviceType::Tx},
                                       Protocol::V4_0)
                   .value();
  // Port 0 lets the system pick a free port, so the address to dial has to come from the started
  // simulator's units(), not from these specs.
  specs[0].address.port(0);
  sim::SimOptions o;
  o.restart_delay = 20ms;
  co_return co_await sim::Simulator::start(specs, o);
}

// What the hooks saw, written from the keeper's task and read after it ended.
struct Seen {
  // Held by the hooks while they write. The checks after run() read without it, since the keeper
  // has ended by then.
  std::mutex mutex;
  int connected = 0;
  int failed = 0;
  int events = 0;
  // One entry for each call of the lost hook, so the size counts lost connections.
  std::vector<std::optional<std::string>> lost;
};

// A stop signal the test raises from any hook.
struct StopFlag {
  StopFlag(asio::any_io_executor ex) : cell(async::make_state_cell<bool>(ex, false)) {}
  std::pair<async::StateWriter<bool>, async::StateReader<bool>> cell;
  void raise() { cell.first.modify([](bool& b) { b = true; }); }
  // The receiver is taken when hook() is called, not when the keeper first waits, so a raise in
  // between is not missed. It sits in a shared_ptr because std::function needs a copyable
  // callable. The capture lives in that function object and not in the coroutine frame, so the
  // function must outlive the wait it returns.
  std::function<asio::awaitable<void>()> hook() {
    return [changes = std::make_shared<async::ChangeReceiver<bool>>(cell.second.changes())]() -> asio::awaitable<void> {
      // as_tuple hands an error back as a value, so a wait that fails also returns normally
      // instead of throwing.
      co_await changes->async_wait(asio::as_tuple(asio::use_awaitable));
    };
  }
};

// The first connected call reboots the unit, which drops the connection; the keeper reports the
// loss, waits and dials again; the second connected call raises the stop.
TEST(SessionKeeper, ReconnectsAfterTheUnitRestartsThenStops) {
  Seen seen;
  run([&]() -> awaitable<void> {
    auto ex = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::post(ex, asio::use_awaitable);
    auto sim = co_await one_unit();
    CO_ASSERT(sim.has_value());
    const auto addr = sim->units()[0].address;
    StopFlag stop(ex);
    KeeperHooks hooks;
    hooks.connect = [addr]() -> asio::awaitable<Outcome<Session>> {
      auto s = co_await Session::connect(addr, patient());
      if (!s) co_return fail(Failure(s.error()));
      co_return std::move(*s);
    };
    hooks.connected = [&](const Session& s) -> asio::awaitable<Outcome<void>> {
      int n;
      {
        std::lock_guard lock(seen.mutex);
        // The count is copied out under the lock, so that the lock is not held across the co_await
        // below.
        n = ++seen.connected;
      }
      if (n == 1) {
        // The restart's answer, then the unit closes the connection.
        auto sent = co_await s.request(CommandKind::Reboot);
        // A failure returned from here ends the keeper, so a reboot request that fails shows up as
        // an ended without a value.
        if (!sent) co_return fail(Failure(sent.error()));
      } else {
        stop.raise();
      }
      co_return Outcome<void>{};
    };
    hooks.event = [&](const Session&, const SessionEvent&) {
      std::lock_guard lock(seen.mutex);
      ++seen.events;
    };
    hooks.lost = [&](const std::optional<std::string>& reason) {
      std::lock_guard lock(seen.mutex);
      seen.lost.push_back(reason);
    };
    hooks.stop = stop.hook();
    // Awaiting the keeper here keeps the locals that the hooks hold by reference alive until it
    // has ended.
    auto ended = co_await asio::co_spawn(ex, keep_session(std::move(hooks), fast_keeper()), asio::use_awaitable);
    CO_ASSERT(ended.has_value());
    EXPECT_EQ(*ended, KeeperEnd::Stopped);
  });
  // Two connections but one loss: the second session ends by the stop, and that is not reported as
  // lost.
  EXPECT_EQ(seen.connected, 2);
  ASSERT_EQ(seen.lost.size(), 1u);
  EXPECT_TRUE(seen.lost[0].has_value());
}

// Two runs with opposite outcomes: a failure from the connect hook is retried, while a failure
// from the connected hook ends the keeper and becomes its result.
TEST(SessionKeeper, RetriesAFailedConnectionAndEndsWithConnectedsFailure) {
  Seen seen;
  run([&]() -> awaitable<void> {
    auto ex = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::post(ex, asio::use_awaitable);
    KeeperHooks hooks;
    hooks.connect = [&]() -> asio::awaitable<Outcome<Session>> {
      std::lock_guard lock(seen.mutex);
      // Attempts 1 and 2 give "refused" and attempt 3 gives "never here", so the recorded list
      // shows both the order and the number of attempts.
      if (++seen.failed <= 2) co_return fail(Failure("refused"));
      co_return fail(Failure("never here"));
    };
    std::vector<std::string> failures;
    StopFlag stop(ex);
    hooks.stop = stop.hook();
    hooks.connect_failed = [&](const Failure& f) {
      failures.push_back(f.full());
      // The third failure raises the stop. Failed attempts alone do not end the keeper, so without
      // this the first run would go on retrying.
      if (failures.size() == 3) stop.raise();
    };
    auto ended = co_await asio::co_spawn(ex, keep_session(std::move(hooks), fast_keeper()), asio::use_awaitable);
    CO_ASSERT(ended.has_value());
    EXPECT_EQ(*ended, KeeperEnd::Stopped);
    EXPECT_EQ(failures, (std::vector<std::string>{"refused", "refused", "never here"}));

    // A status read that fails on a fresh connection ends the keeper with that failure.
    auto sim = co_await one_unit();
    CO_ASSERT(sim.has_value());
    // A fresh set of hooks with only connect and connected filled in: no stop signal is given, so
    // the end can come only from the failure below.
    KeeperHooks once;
    const auto addr = sim->units()[0].address;
    once.connect = [addr]() -> asio::awaitable<Outcome<Session>> {
      auto s = co_await Session::connect(addr, patient());
      if (!s) co_return fail(Failure(s.error()));
      co_return std::move(*s);
    };
    once.connected = [](const Session&) -> asio::awaitable<Outcome<void>> { co_return fail(Failure("no status")); };
    auto failed = co_await asio::co_spawn(ex, keep_session(std::move(once), fast_keeper()), asio::use_awaitable);
    CO_ASSERT(!failed.has_value());
    EXPECT_EQ(failed.error().full(), "no status");
  });
}

TEST(SessionKeeper, AnAbortIsNotALostConnection) {
  Seen seen;
  // Shared with the spawned task, which fills it once keep_session returns. The outer optional
  // stays empty if the abort cuts the task off before that, which the checks at the end tell apart
  // from a failure.
  auto result = std::make_shared<std::optional<Outcome<KeeperEnd>>>();
  run([&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto sim = co_await one_unit();
    CO_ASSERT(sim.has_value());
    const auto addr = sim->units()[0].address;
    auto [up_tx, up_rx] = async::make_state_cell<bool>(ex, false);
    // The connected hook has to be copyable to fit its std::function, so it shares the writer
    // instead of owning it.
    auto up = std::make_shared<async::StateWriter<bool>>(std::move(up_tx));
    // Watched before the keeper starts: on another thread it may connect before this
    // task goes on, and a watch taken after that would wait for a change already made.
    auto changes = up_rx.changes();
    async::TaskGroup group;
    // The references captured here stay valid because group.wait() is awaited before this scope
    // ends.
    group.spawn(ex, [&, up, result](asio::any_io_executor) {
      KeeperHooks hooks;
      hooks.connect = [addr]() -> asio::awaitable<Outcome<Session>> {
        auto s = co_await Session::connect(addr, patient());
        if (!s) co_return fail(Failure(s.error()));
        co_return std::move(*s);
      };
      hooks.connected = [&, up](const Session&) -> asio::awaitable<Outcome<void>> {
        {
          std::lock_guard lock(seen.mutex);
          ++seen.connected;
        }
        up->modify([](bool& b) { b = true; });
        co_return Outcome<void>{};
      };
      hooks.lost = [&](const std::optional<std::string>& reason) {
        std::lock_guard lock(seen.mutex);
        seen.lost.push_back(reason);
      };
      // This coroutine lambda takes its values as parameters, which are moved or copied into the
      // coroutine frame. Captures would stay in the temporary lambda object and dangle as soon as
      // the return statement is done.
      return [](KeeperHooks hooks, std::shared_ptr<std::optional<Outcome<KeeperEnd>>> result) -> asio::awaitable<void> {
        *result = co_await keep_session(std::move(hooks), fast_keeper());
      }(std::move(hooks), result);
    });
    // Waiting for the connected hook makes sure that the abort meets an open session and not an
    // attempt to connect.
    co_await changes.changed();
    group.abort_all();
    // Aborting only asks the task to end; result and seen may be read once this wait is over.
    auto ended = co_await group.wait();
    EXPECT_EQ(ended, nullptr);
  });
  EXPECT_EQ(seen.connected, 1);
  EXPECT_TRUE(seen.lost.empty());
  // Each layer is checked before the next is opened: the keeper returned, it returned no failure,
  // and the end it names is the abort.
  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value().has_value());
  EXPECT_EQ(result->value().value(), KeeperEnd::Aborted);
}

}  // namespace
}  // namespace omvela::unit
