#pragma once
// An unbounded first-in-first-out queue with any number of senders and one receiver.
// It closes when the last sender is gone (the receiver then sees `closed()` once it
// has taken everything) or when the receiver closes it (senders are then refused).
#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/devector.hpp>

#include <utility>
#include <optional>

namespace omvela::async {

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(asio::any_io_executor executor);

namespace detail {
template <class T>
struct QueueState : WaitList {
  using WaitList::WaitList;
  // guarded by mutex; it takes memory only once something is queued
  boost::container::devector<T> items;
  bool senders_gone = false;  // guarded by mutex
  bool receiver_closed = false;
  bool woken = false;
};

}  // namespace detail

template <class T>
class QueueSender {
 public:
  // False, with `item` untouched, when the receiver has closed the queue.
  bool send(T&& item) const {
    auto& st = *life_->state;
    {
      std::lock_guard lock(st.mutex);
      if (st.receiver_closed) return false;
      st.items.push_back(std::move(item));
    }
    st.notify_all();
    return true;
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>(asio::any_io_executor);
  explicit QueueSender(std::shared_ptr<detail::SenderLife<detail::QueueState<T>>> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::SenderLife<detail::QueueState<T>>> life_;
};

// Wakes the receiver's wait without an item: lets the receiving task learn of its
// own helpers' news (a readable socket, a timer) through the one wait it does.
template <class T>
class QueueWaker {
 public:
  void wake() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->woken = true;
    }
    state_->notify_all();
  }

 private:
  friend class QueueReceiver<T>;
  explicit QueueWaker(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueWaker<T> waker() const { return QueueWaker<T>(state_); }

  // Clears a wake; true when there was one.
  bool take_wake() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->woken, false);
  }

  // The next item, if one is there.
  std::optional<T> try_pop() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  // Every sender is gone and nothing is left to take.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders_gone && state_->items.empty();
  }

  // Refuses further sends and hands back what was still queued.
  boost::container::devector<T> close() {
    std::lock_guard lock(state_->mutex);
    state_->receiver_closed = true;
    return std::exchange(state_->items, {});
  }

  // Completes when an item can be taken, the senders are gone or a waker woke it.
  // Takes nothing.
  template <class Token = asio::default_completion_token_t<asio::any_io_executor>>
  auto async_wait(Token&& token = {}) {
    auto* st = state_.get();
    return st->async_wait([st] { return !st->items.empty() || st->senders_gone || st->woken; },
                          std::forward<Token>(token));
  }

  // The next item, or nothing once the queue is closed and empty.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto item = try_pop()) co_return item;
      if (closed()) co_return std::nullopt;
      take_wake();
      auto [ec] = co_await async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return std::nullopt;  // the waiting task was cancelled
    }
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>(asio::any_io_executor);
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(asio::any_io_executor executor) {
  auto state = std::make_shared<detail::QueueState<T>>(std::move(executor));
  return {QueueSender<T>(std::make_shared<detail::SenderLife<detail::QueueState<T>>>(state)), QueueReceiver<T>(state)};
}

}  // namespace omvela::async
