#pragma once
// A broadcast of values to every subscriber, keeping the last `capacity` values.
// Each subscriber receives every value sent after it subscribed, in order. One that
// falls further behind loses the oldest and is told how many it missed before it
// receives the next. Once every sender is gone, subscribers receive what is left and
// then the end. Sending never blocks and never waits for a subscriber.
#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/devector.hpp>

#include <cstddef>
#include <cstdint>
#include <variant>

namespace omvela::async {

// The subscriber missed this many values.
struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};
// Every sender is gone and the subscriber has received everything.
struct Ended {
  bool operator==(const Ended&) const = default;
};
// Nothing new yet.
struct Empty {
  bool operator==(const Empty&) const = default;
};

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;
template <class T>
BroadcastSender<T> make_broadcast(asio::any_io_executor executor, std::size_t capacity);

namespace detail {
template <class T>
struct BroadcastState : WaitList {
  BroadcastState(asio::any_io_executor ex, std::size_t cap) : WaitList(std::move(ex)), capacity(cap) {}
  const std::size_t capacity;
  // guarded by mutex; the newest `capacity` values, and no memory while there are none
  boost::container::devector<T> kept;
  std::uint64_t first = 0;  // sequence number of kept.front()
  bool senders_gone = false;
  std::size_t receivers = 0;  // guarded by mutex; none: nothing sent is kept
  std::uint64_t end() const { return first + kept.size(); }
};

}  // namespace detail

template <class T>
class BroadcastSender {
 public:
  void send(T value) const {
    auto& st = *life_->state;
    {
      std::lock_guard lock(st.mutex);
      if (st.receivers == 0) {
        // A receiver sees only what is sent after it subscribed: with none, nobody
        // ever will see this value.
        st.first += st.kept.size() + 1;
        st.kept.clear();
        return;
      }
      st.kept.push_back(std::move(value));
      if (st.kept.size() > st.capacity) {
        st.kept.pop_front();
        ++st.first;
      }
    }
    st.notify_all();
  }

  // A receiver of the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    auto& st = life_->state;
    std::lock_guard lock(st->mutex);
    return BroadcastReceiver<T>(st, st->end());
  }

 private:
  friend BroadcastSender<T> make_broadcast<T>(asio::any_io_executor, std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::SenderLife<detail::BroadcastState<T>>> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::SenderLife<detail::BroadcastState<T>>> life_;
};

template <class T>
class BroadcastReceiver {
 public:
  using Item = std::variant<T, Lagged, Ended>;

  BroadcastReceiver(const BroadcastReceiver& other) : state_(other.state_), next_(other.next_) { attach(); }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept = default;
  BroadcastReceiver& operator=(const BroadcastReceiver& other) {
    if (this != &other) *this = BroadcastReceiver(other);
    return *this;
  }
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  ~BroadcastReceiver() { detach(); }

  // The next value, the count missed, the end, or Empty when nothing is there yet.
  std::variant<T, Lagged, Ended, Empty> try_recv() {
    std::lock_guard lock(state_->mutex);
    auto& st = *state_;
    if (next_ < st.first) {
      Lagged lag{st.first - next_};
      next_ = st.first;
      return lag;
    }
    if (next_ < st.end()) return st.kept[static_cast<std::size_t>(next_++ - st.first)];
    if (st.senders_gone) return Ended{};
    return Empty{};
  }

  // Completes when try_recv would return something other than Empty. Takes nothing.
  template <class Token = asio::default_completion_token_t<asio::any_io_executor>>
  auto async_wait(Token&& token = {}) {
    auto* st = state_.get();
    return st->async_wait([st, this] { return next_ != st->end() || st->senders_gone; },
                          std::forward<Token>(token));
  }

  // The next value, the count missed, or the end (also when the wait is cancelled).
  asio::awaitable<Item> recv() {
    for (;;) {
      auto got = try_recv();
      if (auto* v = std::get_if<T>(&got)) co_return std::move(*v);
      if (auto* l = std::get_if<Lagged>(&got)) co_return *l;
      if (std::holds_alternative<Ended>(got)) co_return Ended{};
      auto [ec] = co_await async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return Ended{};
    }
  }

 private:
  friend class BroadcastSender<T>;
  // Made under the state's lock, which counts it in.
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
      : state_(std::move(s)), next_(next) {
    ++state_->receivers;
  }
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    auto& st = *state_;
    if (--st.receivers == 0) {
      st.first += st.kept.size();
      st.kept.clear();
    }
  }
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;  // guarded by state_->mutex
};

// The first sender; copy it for more. Subscribe through any copy.
template <class T>
BroadcastSender<T> make_broadcast(asio::any_io_executor executor, std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(std::move(executor), capacity);
  return BroadcastSender<T>(std::make_shared<detail::SenderLife<detail::BroadcastState<T>>>(state));
}

}  // namespace omvela::async
