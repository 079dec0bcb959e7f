#pragma once
// The process's one runtime: worker threads (one per processor at most), each running
// an event loop of its own, that run every task and socket of the client; a small pool
// for work that blocks a thread (file and update work); and an orderly end. The
// console and the app start it the same way: the console runs one command on it to
// its end, the app keeps it running beside its window and stops it when the window
// closes.
//
// One loop per thread: a task and the sockets and timers it owns stay on one thread,
// so handing work between them never wakes another thread. New tasks are spread over
// the loops by `async::next_loop`; a loop that one thread runs needs no strands.
//
// Threads start when they are needed, not before: a loop's thread when the first task
// is handed to that loop, the blocking pool when the first blocking work comes. A
// console command that talks to no unit starts none, one that talks to a single unit
// runs on the calling thread alone, and many units take as many loops as they are
// spread over.
#include "client/src/lib/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace omvela {

struct RuntimeOptions {
  // Worker threads; 0: one per processor.
  unsigned workers = 0;
  // Threads for blocking work.
  unsigned blocking_threads = 2;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the runtime and waits for its threads.
  ~Runtime();

  // The first loop's executor. `async::next_loop` of it gives the next loop in turn.
  boost::asio::any_io_executor executor() { return loops_.front()->get_executor(); }
  // The executor of the blocking threads, which start at the first call.
  boost::asio::any_io_executor blocking_executor();
  // The most loops, and so worker threads, the runtime may run.
  unsigned workers() const { return workers_; }
  // How many worker threads were ever started (the caller of `block_on` not counted).
  std::size_t threads_started() const { return threads_started_.load(); }

  // Starts the first loop's thread; the others start as work reaches them. The loops
  // then wait for work until `drain` or `stop`. When the system refuses the thread (or
  // the descriptors a loop needs), the error is returned.
  Result<void> start();
  // Ends the runtime: queued work is dropped, every thread returns as soon as it is
  // done with the handler it runs.
  void stop();
  // Waits for every thread to return.
  void join();
  // Lets the workers run out of work on their own and waits for that, at most `limit`:
  // what was told to end (cancelled tasks, closed connections) gets to finish and free
  // what it holds before `stop` drops whatever is still queued. True when they did.
  // Whatever one loop hands to another after that one ran out is run here, on the
  // caller's thread, once every worker has returned.
  bool drain(std::chrono::milliseconds limit);
  // The message of the first exception that escaped a handler. Such an exception
  // stops the runtime instead of the process.
  std::optional<std::string> escaped() const;

  // Runs `task` on a strand of its own, with the calling thread running the first loop,
  // until it has ended; then stops the runtime, so whatever the task left behind ends
  // with it. A task that throws fails with "internal error: {}".
  template <class T>
  Result<T> block_on(boost::asio::awaitable<T> task);

 private:
  enum class LoopState : std::uint8_t { Idle, Running, Failed };

  // Starts the loops' threads, the first one's unless the caller runs it (`block_on`).
  Result<void> start_loops(bool caller_runs_first);
  // Makes sure loop `i` runs: starts its thread when it has none yet. False when it
  // cannot run (no thread, no descriptors for its reactor), now or before.
  bool ensure_running(std::size_t i);
  Result<void> start_thread(std::size_t i);
  void work(boost::asio::io_context& loop);
  void join_workers();
  void note_escaped(const std::exception& e);
  static Error internal_error(const std::exception_ptr& e);

  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  // A loop for one thread. Every loop is shut down before any is destroyed: a handler
  // dropped with one loop may still own a socket or timer of another.
  struct Loop : boost::asio::io_context {
    Loop() : boost::asio::io_context(1) {}
    using boost::asio::io_context::shutdown;
  };

  unsigned workers_;
  unsigned blocking_threads_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::unique_ptr<std::atomic<LoopState>[]> states_;
  std::vector<Guard> keep_running_;
  // Whether a loop handed work gets a thread: not before `start` (the work goes to the
  // first loop, which runs once started), from then on until `stop` or `drain` begin,
  // not after (the work is left to `drain`, or dropped by `stop`).
  enum class Phase : std::uint8_t { Before, Accepting, Ending };
  // Guards the threads and the phase.
  mutable std::mutex threads_mutex_;
  Phase phase_ = Phase::Before;
  bool told_thread_failure_ = false;
  std::vector<std::thread> threads_;
  std::mutex blocking_mutex_;
  std::optional<boost::asio::thread_pool> blocking_;
  bool blocking_stopped_ = false;
  std::atomic<unsigned> running_{0};
  std::atomic<std::size_t> threads_started_{0};
  mutable std::mutex escaped_mutex_;
  std::optional<std::string> escaped_;
};

template <class T>
Result<T> Runtime::block_on(boost::asio::awaitable<T> task) {
  std::optional<Result<T>> result;
  // On a strand: the task's "first of these" waits must never see a completion and
  // a cancellation on two threads at once. What it starts gets strands of its own.
  boost::asio::co_spawn(boost::asio::make_strand(executor()), std::move(task),
                        [this, &result](std::exception_ptr error, auto... value) {
                          if (error) {
                            result.emplace(fail(internal_error(error)));
                          } else if constexpr (sizeof...(value) == 1) {
                            result.emplace(std::move(value)...);
                          } else {
                            result.emplace();
                          }
                          stop();
                        });
  if (auto started = start_loops(true); !started) return fail(started.error());
  running_.fetch_add(1);
  work(*loops_.front());
  join();
  if (result) return std::move(*result);
  if (auto message = escaped()) return fail(Error::other("internal error: " + *message));
  return fail(Error::other("the command ended without a result"));
}

// Runs `work` on the runtime's blocking threads and resumes the caller with its result.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F work) {
  using R = std::invoke_result_t<F>;
  co_return co_await boost::asio::co_spawn(
      runtime.blocking_executor(), [work = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return work(); },
      boost::asio::use_awaitable);
}

}  // namespace omvela
