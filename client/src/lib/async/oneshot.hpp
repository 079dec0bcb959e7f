#pragma once
// A reply slot for one value: one sender, one receiver. A sender dropped without
// sending closes it; a value sent after the receiver is gone is dropped.
#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>

namespace omvela::async {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot(asio::any_io_executor executor);

namespace detail {
template <class T>
struct OneShotState : WaitList {
  using WaitList::WaitList;
  std::optional<T> value;  // guarded by mutex
  bool sender_done = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      finish(std::nullopt);
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { finish(std::nullopt); }

  // False when the receiver no longer waits; the value is then dropped.
  bool send(T value) { return finish(std::move(value)); }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>(asio::any_io_executor);
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  bool finish(std::optional<T> value) {
    if (!state_) return false;
    auto st = std::move(state_);
    bool taken = false;
    {
      std::lock_guard lock(st->mutex);
      if (!st->receiver_gone && value) {
        st->value = std::move(value);
        taken = true;
      }
      st->sender_done = true;
    }
    st->notify_all();
    return taken;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Completes once the sender has sent or is gone. Takes nothing.
  template <class Token = asio::default_completion_token_t<asio::any_io_executor>>
  auto async_wait(Token&& token = {}) {
    auto* st = state_.get();
    return st->async_wait([st] { return st->sender_done; }, std::forward<Token>(token));
  }

  // The value, once sent; nothing before that, or when the sender went without sending.
  std::optional<T> take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

  // The value, or nothing when the sender went without sending or the wait was cancelled.
  asio::awaitable<std::optional<T>> recv() {
    auto [ec] = co_await async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return take();
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>(asio::any_io_executor);
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot(asio::any_io_executor executor) {
  auto state = std::make_shared<detail::OneShotState<T>>(std::move(executor));
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace omvela::async
