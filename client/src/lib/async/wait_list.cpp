#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>

namespace omvela::async {

void WaitList::finish(Handler handler, error_code ec) {
  // Queued on our runtime, then run through the handler's own executor (a strand,
  // say). Deferred: when the notifier runs on a runtime thread itself, the waiter
  // continues on that thread right after it instead of waking another one.
  asio::defer(executor_, [fallback = executor_, h = std::move(handler), ec]() mutable {
    auto ex = asio::get_associated_executor(h, fallback);
    asio::dispatch(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
  });
}

void WaitList::notify_all() {
  std::list<Waiter> woken;
  {
    std::lock_guard lock(mutex);
    woken.swap(waiters_);
  }
  for (auto& w : woken) finish(std::move(w.handler), {});
}

void WaitList::cancel(std::uint64_t id) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id != id) continue;
      handler.swap(it->handler);
      waiters_.erase(it);
      break;
    }
  }
  if (handler) finish(std::move(handler), asio::error::operation_aborted);
}

}  // namespace omvela::async
