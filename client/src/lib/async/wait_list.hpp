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
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace omvela::async {

namespace asio = boost::asio;
using boost::system::error_code;

class WaitList : public std::enable_shared_from_this<WaitList> {
 public:
  // `executor` runs completions of waiters whose handler names no executor of its own.
  explicit WaitList(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  // Waiters still listed are dropped unrun, with what they hold.
  virtual ~WaitList();

  // Completes with success once `ready()` holds: at once when it already does (checked
  // under `mutex`), else at the next notify_all. Completes with operation_aborted when
  // the waiting task is cancelled. Completions are always posted, never run inline,
  // on the waiter's own executor (this list's when it names none).
  template <class Ready, class Token>
  auto async_wait(Ready ready, Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this](auto handler, Ready ready) {
          using Handler = decltype(handler);
          Node* node = Waiter<Handler>::make(std::move(handler), executor_);
          std::unique_lock lock(mutex);
          if (ready()) {
            lock.unlock();
            node->complete({});
            return;
          }
          node->id = next_id_++;
          auto slot = static_cast<Waiter<Handler>*>(node)->cancellation_slot();
          if (slot.is_connected()) {
            try {
              slot.template emplace<Canceller>(weak_from_this(), node->id);
            } catch (...) {
              lock.unlock();
              node->drop();
              throw;
            }
          }
          push(node);
        },
        token, std::move(ready));
  }

  // Wakes every waiter. Call after changing the guarded state, with `mutex` released.
  void notify_all();

  const asio::any_io_executor& executor() const { return executor_; }

  // Guards the derived class's state and the waiter list.
  std::mutex mutex;

 private:
  // One waiting task: its handler and the work that keeps the handler's executor
  // running while it waits, in one allocation, linked into the list.
  struct Node {
    Node* next = nullptr;
    Node* prev = nullptr;
    std::uint64_t id = 0;
    // Posts the handler with `ec` and frees the node.
    virtual void complete(error_code ec) = 0;
    // Frees the node without running the handler.
    virtual void drop() = 0;

   protected:
    ~Node() = default;
  };

  template <class Handler>
  struct Waiter final : Node {
    using Executor = asio::associated_executor_t<Handler, asio::any_io_executor>;
    using Work = std::decay_t<decltype(asio::prefer(std::declval<Executor>(), asio::execution::outstanding_work.tracked))>;
    using Alloc = typename std::allocator_traits<asio::associated_allocator_t<Handler>>::template rebind_alloc<Waiter>;

    Waiter(Handler&& h, const asio::any_io_executor& fallback)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler, fallback), asio::execution::outstanding_work.tracked)) {}

    static Node* make(Handler&& h, const asio::any_io_executor& fallback) {
      Alloc alloc(asio::get_associated_allocator(h));
      Waiter* w = std::allocator_traits<Alloc>::allocate(alloc, 1);
      try {
        std::allocator_traits<Alloc>::construct(alloc, w, std::move(h), fallback);
      } catch (...) {
        std::allocator_traits<Alloc>::deallocate(alloc, w, 1);
        throw;
      }
      return w;
    }

    auto cancellation_slot() const { return asio::get_associated_cancellation_slot(handler); }

    void complete(error_code ec) override {
      Alloc alloc(asio::get_associated_allocator(handler));
      Handler h(std::move(handler));
      Work keep(std::move(work));
      free(alloc);
      // Deferred: when the notifier runs on the waiter's own loop, the waiter continues
      // on that thread right after it instead of waking another one.
      asio::defer(keep, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    }

    void drop() override { free(Alloc(asio::get_associated_allocator(handler))); }

    void free(Alloc alloc) {
      std::allocator_traits<Alloc>::destroy(alloc, this);
      std::allocator_traits<Alloc>::deallocate(alloc, this, 1);
    }

    Handler handler;
    Work work;
  };

  // Lives in the waiter's cancellation slot. It is never cleared from the slot (another
  // thread may be emitting through it), so it only names the waiter and may run late.
  struct Canceller {
    std::weak_ptr<WaitList> list;
    std::uint64_t id;
    void operator()(asio::cancellation_type_t) const {
      if (auto l = list.lock()) l->cancel(id);
    }
  };

  void push(Node* node);  // with `mutex` held
  void cancel(std::uint64_t id);

  asio::any_io_executor executor_;
  Node* first_ = nullptr;  // guarded by mutex; oldest first
  Node* last_ = nullptr;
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
