#pragma once
// One value with a single writer and any number of readers. Readers copy it out under
// the read side of a read-write lock, so they never see half an update. Change
// receivers wait for "changed since I last looked", with changes that come together
// reported once; they learn the end when the writer is gone.
#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <shared_mutex>
#include <utility>

namespace omvela::async {

template <class T>
class StateWriter;
template <class T>
class StateReader;
template <class T>
std::pair<StateWriter<T>, StateReader<T>> make_state_cell(asio::any_io_executor executor, T initial);

namespace detail {
template <class T>
struct CellState : WaitList {
  CellState(asio::any_io_executor ex, T v) : WaitList(std::move(ex)), value(std::move(v)) {}
  mutable std::shared_mutex rw;
  T value;                     // guarded by rw
  std::uint64_t version = 0;   // guarded by mutex
  bool writer_gone = false;    // guarded by mutex
};
}  // namespace detail

template <class T>
class StateWriter {
 public:
  StateWriter(StateWriter&&) noexcept = default;
  StateWriter& operator=(StateWriter&&) = delete;
  ~StateWriter() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->writer_gone = true;
    }
    state_->notify_all();
  }

  // Runs `change` on the value under the write lock, then counts one change.
  template <class F>
  void modify(F&& change) {
    {
      std::unique_lock lock(state_->rw);
      std::forward<F>(change)(state_->value);
    }
    {
      std::lock_guard lock(state_->mutex);
      ++state_->version;
    }
    state_->notify_all();
  }

 private:
  friend std::pair<StateWriter<T>, StateReader<T>> make_state_cell<T>(asio::any_io_executor, T);
  explicit StateWriter(std::shared_ptr<detail::CellState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CellState<T>> state_;
};

// Waits for changes of one cell; each receiver keeps its own "last looked" mark.
template <class T>
class ChangeReceiver {
 public:
  // Completes when the value changed since the last take() or the writer is gone.
  // Takes nothing, so it is safe as one branch of a "first of these" wait.
  template <class Token = asio::default_completion_token_t<asio::any_io_executor>>
  auto async_wait(Token&& token = {}) {
    auto* st = state_.get();
    const auto seen = seen_;
    return st->async_wait([st, seen] { return st->version != seen || st->writer_gone; },
                          std::forward<Token>(token));
  }

  // True when the value changed since the last take(); marks it seen.
  bool take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(seen_, state_->version) != state_->version;
  }

  // The writer is gone: no change will come any more.
  bool ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->writer_gone;
  }

  // Waits for the next change and marks it seen: true for a change, false once the
  // writer is gone (or the wait was cancelled). Changes made before the writer went
  // are still reported first.
  asio::awaitable<bool> changed() {
    for (;;) {
      if (take()) co_return true;
      if (ended()) co_return false;
      auto [ec] = co_await async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
    }
  }

 private:
  friend class StateReader<T>;
  ChangeReceiver(std::shared_ptr<detail::CellState<T>> s, std::uint64_t seen) : state_(std::move(s)), seen_(seen) {}
  std::shared_ptr<detail::CellState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class StateReader {
 public:
  T get() const {
    std::shared_lock lock(state_->rw);
    return state_->value;
  }

  // A receiver of the changes made from now on.
  ChangeReceiver<T> changes() const {
    std::lock_guard lock(state_->mutex);
    return ChangeReceiver<T>(state_, state_->version);
  }

 private:
  friend std::pair<StateWriter<T>, StateReader<T>> make_state_cell<T>(asio::any_io_executor, T);
  explicit StateReader(std::shared_ptr<detail::CellState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CellState<T>> state_;
};

template <class T>
std::pair<StateWriter<T>, StateReader<T>> make_state_cell(asio::any_io_executor executor, T initial) {
  auto state = std::make_shared<detail::CellState<T>>(std::move(executor), std::move(initial));
  return {StateWriter<T>(state), StateReader<T>(state)};
}

}  // namespace omvela::async
