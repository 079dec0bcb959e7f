#pragma once
// Tasks started together and ended together. Each runs on the runtime's next loop (on
// a plain io_context: a strand of its own), so the tasks of one group run side by side.
// The owner can abort them all (a terminal cancellation on each task's executor: a task blocked in accept, receive or a timer
// wakes with operation_aborted and returns) and can wait until every task has ended.
// Dropping the group aborts what still runs, so no task outlives its owner's wish.
#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace omvela::async {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(TaskGroup&&) noexcept = default;
  TaskGroup& operator=(TaskGroup&& other) noexcept {
    if (this != &other) {
      abort_all();
      tasks_ = std::move(other.tasks_);
      count_ = std::move(other.count_);
    }
    return *this;
  }
  ~TaskGroup() { abort_all(); }

  // Starts the task that `make` returns on `async::next_loop(executor)`; `make` gets
  // that executor, for the sockets and timers the task creates.
  template <class Make>
  void spawn(const asio::any_io_executor& executor, Make make) {
    if (!count_) count_ = std::make_shared<Count>(executor);
    {
      std::lock_guard lock(count_->mutex);
      ++count_->running;
    }
    Task task{next_loop(executor), std::make_shared<asio::cancellation_signal>()};
    launch(task.executor, make(task.executor), task.signal, count_);
    tasks_.push_back(std::move(task));
  }

  // Starts `count` tasks, the i-th the one `make(i, executor)` returns, spread over the
  // loops in turn as `spawn` spreads them, but on no more loops than give each at least
  // `per_loop` tasks: tasks that mostly wait are cheaper many to a loop, which then
  // sleeps and wakes less often. Each loop is handed its share at once and starts those
  // tasks itself: one hand-off per loop, not one per task. `make` is called on the
  // loops, after this returns, at the same time on several of them: it must own what it
  // uses. On a plain io_context every task still gets a strand of its own.
  template <class Make>
  void spawn_each(const asio::any_io_executor& executor, std::size_t count, Make make, std::size_t per_loop = 1) {
    if (count == 0) return;
    if (!count_) count_ = std::make_shared<Count>(executor);
    {
      std::lock_guard lock(count_->mutex);
      count_->running += count;
    }
    struct Start {
      std::size_t index;
      std::shared_ptr<asio::cancellation_signal> signal;
    };
    struct Share {
      asio::any_io_executor executor;
      std::vector<Start> starts;
    };
    std::vector<Share> shares;
    const LoopSet* loops = detail::loop_set(executor);
    if (loops != nullptr) {
      const std::size_t used = std::clamp<std::size_t>((count + per_loop - 1) / std::max<std::size_t>(per_loop, 1), 1,
                                                       loops->size());
      for (std::size_t k = 0; k < used; ++k) shares.push_back(Share{next_loop(executor), {}});
    }
    tasks_.reserve(tasks_.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
      Share* share = nullptr;
      if (loops != nullptr) {
        share = &shares[i % shares.size()];
      } else {
        share = &shares.emplace_back(Share{next_loop(executor), {}});
      }
      Task task{share->executor, std::make_shared<asio::cancellation_signal>()};
      share->starts.push_back(Start{i, task.signal});
      tasks_.push_back(std::move(task));
    }
    auto shared_make = std::make_shared<Make>(std::move(make));
    for (auto& share : shares) {
      asio::post(share.executor, [make = shared_make, count = count_, ex = share.executor,
                                  starts = std::move(share.starts)] {
        for (const Start& start : starts) {
          try {
            launch(ex, (*make)(start.index, ex), start.signal, count);
          } catch (...) {
            count->finished(std::current_exception());  // the task never began
          }
        }
      });
    }
  }

  // The tasks started and not aborted, ended or not.
  std::size_t size() const { return tasks_.size(); }

  // Asks every task to end. They end on their own executors, soon after; wait() tells when.
  void abort_all() {
    for (auto& t : tasks_) {
      asio::post(t.executor, [signal = t.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
    tasks_.clear();
  }

  // Waits until every task started so far has ended, aborted ones included. Returns the
  // first exception a task ended with, or null. A cancelled wait returns at once.
  asio::awaitable<std::exception_ptr> wait() {
    if (!count_) co_return nullptr;
    const std::shared_ptr<Count> count = count_;
    for (;;) {
      {
        std::lock_guard lock(count->mutex);
        if (count->running == 0) co_return count->first_error;
      }
      // A plain pointer in the condition: `count` keeps the state alive, and a lambda
      // holding a shared_ptr as a temporary of a co_await is one g++ 12 mishandles.
      Count* c = count.get();
      auto [ec] = co_await c->async_wait([c] { return c->running == 0; }, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        std::lock_guard lock(count->mutex);
        co_return count->first_error;
      }
    }
  }

 private:
  struct Count : WaitList {
    using WaitList::WaitList;
    std::size_t running = 0;             // guarded by mutex
    std::exception_ptr first_error;      // guarded by mutex
    // Only the last one wakes the owner: its wait is for "none left", and waking it at
    // each end would hand every task's end to the owner's thread.
    void finished(std::exception_ptr e) {
      bool last = false;
      {
        std::lock_guard lock(mutex);
        --running;
        if (e && !first_error) first_error = e;
        last = running == 0;
      }
      if (last) notify_all();
    }
  };
  struct Task {
    asio::any_io_executor executor;
    std::shared_ptr<asio::cancellation_signal> signal;
  };

  // Runs `task` on `ex`, abortable through `signal`, and counts its end in `count`. The
  // completion keeps the signal alive: the task's slot points into it until the end.
  template <class Awaitable>
  static void launch(const asio::any_io_executor& ex, Awaitable task, const std::shared_ptr<asio::cancellation_signal>& signal,
                     const std::shared_ptr<Count>& count) {
    asio::co_spawn(ex, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [signal, count](std::exception_ptr e) {
                     count->finished(e);
                   }));
  }

  std::vector<Task> tasks_;
  std::shared_ptr<Count> count_;
};

}  // namespace omvela::async
