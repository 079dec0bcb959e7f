#pragma once
// The handle of one background task that its owner can abort. The task runs on a
// strand of its own; aborting emits a terminal cancellation there, so the task's
// current wait ends at once and the task unwinds. Dropping the handle does not
// abort: only `abort` does.
#include "lib/async/strand.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>

namespace omvela::app {

class TaskHandle {
 public:
  // Starts the task that `make(strand)` returns on a new strand of `executor`.
  template <class Make>
  static TaskHandle spawn(const boost::asio::any_io_executor& executor, Make make) {
    namespace asio = boost::asio;
    TaskHandle h{async::fresh_strand(executor), std::make_shared<asio::cancellation_signal>()};
    asio::co_spawn(h.strand_, make(asio::any_io_executor(h.strand_)),
                   asio::bind_cancellation_slot(h.signal_->slot(), [signal = h.signal_](std::exception_ptr) {}));
    return h;
  }

  void abort() const {
    boost::asio::post(strand_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
  }

 private:
  TaskHandle(boost::asio::strand<boost::asio::any_io_executor> strand,
             std::shared_ptr<boost::asio::cancellation_signal> signal)
      : strand_(std::move(strand)), signal_(std::move(signal)) {}
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

}  // namespace omvela::app
