#pragma once
// Wakes one task from callbacks that run on the task's own executor (a strand, or a
// loop that one thread runs).
//
// A connection waits on this one thing only; its socket, its timer and its event
// broadcast each have a callback that notes what happened and wakes it. Nothing locks:
// the task and every callback run one at a time there, so the task checks its notes and then
// waits with no gap in which a wake could slip by.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>

#include <optional>
#include <utility>

namespace omvela::sim {

class StrandWake {
 public:
  // Completes at the next wake(). One waiter at a time.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void()>([this](auto handler) { waiter_.emplace(std::move(handler)); },
                                                      token);
  }

  // Resumes the waiting task, if there is one, right here: the caller is on its executor.
  // The task may end before this returns, so the caller touches nothing of it afterwards.
  void wake() {
    if (!waiter_) return;
    // Held in an optional and moved out by construction: any_completion_handler's move
    // assignment is broken in Boost 1.81.
    Handler handler(std::move(*waiter_));
    waiter_.reset();
    std::move(handler)();
  }

 private:
  using Handler = boost::asio::any_completion_handler<void()>;
  std::optional<Handler> waiter_;
};

}  // namespace omvela::sim
