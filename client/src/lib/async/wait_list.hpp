#pragma once
// The one waiting mechanism under every queue, reply, broadcast and state cell of
// the client: a lock, the state it guards (in a derived class) and the tasks waiting
// for that state to change.
//
// Waits report readiness only and never take anything, so a task may wait on
// several of them at once ("first of these") and lose nothing when another wins:
// it takes what is ready afterwards, under the lock, with a try_ call. As with every
// Asio operation, a task that waits on several things at once runs on a strand (or on
// a loop that one thread runs, which is one), so that a cancellation and a completion
// never run on two threads at the same time.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <list>
#include <type_traits>

namespace omvela::async {

namespace asio = boost::asio;
using boost::system::error_code;

class WaitList : public std::enable_shared_from_this<WaitList> {
 public:
  // `executor` runs completions of waiters whose handler names no executor of its own.
  explicit WaitList(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  virtual ~WaitList() = default;

  // Completes with success once `ready()` holds: at once when it already does (checked
  // under `mutex`), else at the next notify_all. Completes with operation_aborted when
  // the waiting task is cancelled. Completions are always posted, never run inline.
  template <class Ready, class Token>
  auto async_wait(Ready ready, Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this](auto handler, Ready ready) {
          // Taken from the handler itself, not from its erased form: its executor copies
          // into an any_io_executor without a heap allocation of its own.
          auto work = work_for(handler);
          Handler erased(std::move(handler));
          std::unique_lock lock(mutex);
          if (ready()) {
            lock.unlock();
            finish(std::move(erased), work, {});
            return;
          }
          const std::uint64_t id = next_id_++;
          auto slot = asio::get_associated_cancellation_slot(erased);
          if (slot.is_connected()) slot.template emplace<Canceller>(weak_from_this(), id);
          waiters_.push_back({id, std::move(erased), std::move(work)});
        },
        token, std::move(ready));
  }

  // Wakes every waiter. Call after changing the guarded state, with `mutex` released.
  void notify_all();

  const asio::any_io_executor& executor() const { return executor_; }

  // Guards the derived class's state and the waiter list.
  std::mutex mutex;

 private:
  using Handler = asio::any_completion_handler<void(error_code)>;
  // The executor the handler will run on, tracked: a waiting task keeps its runtime running.
  using Work = asio::any_io_executor;
  struct Waiter {
    std::uint64_t id;
    Handler handler;
    Work work;
  };

  template <class H>
  Work work_for(const H& handler) const {
    auto ex = asio::get_associated_executor(handler, executor_);
    static_assert(std::is_convertible_v<decltype(ex), Work>, "a waiter's executor must be an I/O executor");
    return asio::prefer(Work(std::move(ex)), asio::execution::outstanding_work.tracked);
  }
  // Lives in the waiter's cancellation slot. It is never cleared from the slot (another
  // thread may be emitting through it), so it only names the waiter and may run late.
  struct Canceller {
    std::weak_ptr<WaitList> list;
    std::uint64_t id;
    void operator()(asio::cancellation_type_t) const {
      if (auto l = list.lock()) l->cancel(id);
    }
  };

  void cancel(std::uint64_t id);
  void finish(Handler handler, const Work& work, error_code ec);

  asio::any_io_executor executor_;
  // A list: any_completion_handler's move assignment is broken in Boost 1.81 (it wraps
  // itself), so waiters are only ever move-constructed, never assigned.
  std::list<Waiter> waiters_;
  std::uint64_t next_id_ = 0;
};

namespace detail {
// Shared by every copy of one sending end: when the last copy goes, the state's
// `senders_gone` is set and its waiters learn of it.
template <class State>
struct SenderLife {
  std::shared_ptr<State> state;
  explicit SenderLife(std::shared_ptr<State> s) : state(std::move(s)) {}
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  ~SenderLife() {
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
    }
    state->notify_all();
  }
};
}  // namespace detail

}  // namespace omvela::async
