#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>

namespace omvela::async {

void WaitList::finish(Handler handler, const Work& work, error_code ec) {
  // Straight onto the waiter's own executor (a loop, or a strand). Deferred: when the
  // notifier runs there itself, the waiter continues on that thread right after it
  // instead of waking another one.
  asio::defer(work, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
}

void WaitList::notify_all() {
  std::list<Waiter> woken;
  {
    std::lock_guard lock(mutex);
    woken.swap(waiters_);
  }
  for (auto& w : woken) finish(std::move(w.handler), w.work, {});
}

void WaitList::cancel(std::uint64_t id) {
  std::list<Waiter> found;
  {
    std::lock_guard lock(mutex);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id != id) continue;
      found.splice(found.begin(), waiters_, it);
      break;
    }
  }
  for (auto& w : found) finish(std::move(w.handler), w.work, asio::error::operation_aborted);
}

}  // namespace omvela::async
