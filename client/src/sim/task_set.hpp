#pragma once
// Tasks that end when their owner drops them. Each runs on a strand of its own;
// dropping the set emits a terminal cancellation on that strand, so a task blocked
// in accept or receive wakes with operation_aborted, returns, and its sockets close.
#include "lib/async/strand.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace omvela::sim {

class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(TaskSet&&) noexcept = default;
  TaskSet& operator=(TaskSet&& other) noexcept {
    if (this != &other) {
      abort_all();
      tasks_ = std::move(other.tasks_);
    }
    return *this;
  }
  ~TaskSet() { abort_all(); }

  // Starts the task that `make` returns on a new strand of `executor`; `make` gets the
  // strand, for the sockets the task creates.
  template <class Make>
  void spawn(const boost::asio::any_io_executor& executor, Make make) {
    namespace asio = boost::asio;
    Task task{async::fresh_strand(executor), std::make_shared<asio::cancellation_signal>()};
    // The completion keeps the signal alive: the task's slot points into it until the end.
    asio::co_spawn(task.strand, make(asio::any_io_executor(task.strand)),
                   asio::bind_cancellation_slot(task.signal->slot(), [signal = task.signal](std::exception_ptr) {}));
    tasks_.push_back(std::move(task));
  }

  std::size_t size() const { return tasks_.size(); }

  void abort_all() {
    for (auto& t : tasks_) {
      boost::asio::post(t.strand, [signal = t.signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    }
    tasks_.clear();
  }

 private:
  struct Task {
    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::shared_ptr<boost::asio::cancellation_signal> signal;
  };
  std::vector<Task> tasks_;
};

}  // namespace omvela::sim
