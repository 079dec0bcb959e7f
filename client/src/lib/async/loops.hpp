#pragma once
// Executors for new tasks.
//
// The runtime is a set of event loops, one thread each, started when the first task
// reaches the loop. A task that several tasks could run beside (a unit, a connection,
// a page command) starts on `next_loop`: the next loop, so the work spreads over the
// threads. What serves one task only (a session's I/O task beside the task that uses
// the session) starts on `own_loop`: the caller's own loop, so a request, the socket
// and the reply never leave that thread and never wake another one.
//
// A loop run by one thread is a strand already: its handlers never run at the same
// time, so a task on it needs no strand of its own, and its sockets and timers keep
// an executor small enough to copy without allocating. On a plain io_context run by
// several threads (tests, tools) both give a new strand on it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace omvela::async {

// The runtime's loops, known to each of them, so that any executor on one finds the
// others. Added to every loop by the runtime; absent on a plain io_context.
class LoopSet : public boost::asio::execution_context::service {
 public:
  struct Loops {
    std::vector<boost::asio::io_context*> loops;
    std::atomic<std::size_t> next{0};
    // Set by the runtime, whose loops get their threads only once work reaches them:
    // makes sure the i-th loop runs, false when it cannot (its work then goes to the
    // first loop, which always runs).
    std::function<bool(std::size_t)> ensure_running;
  };
  using key_type = LoopSet;
  static inline boost::asio::execution_context::id id;

  // Added by the runtime, with `own` the loop it is added to, one of `loops`.
  LoopSet(boost::asio::execution_context& owner, std::shared_ptr<Loops> loops, boost::asio::io_context& own)
      : boost::asio::execution_context::service(owner), own_(&own), loops_(std::move(loops)) {}
  // Only ever looked up where it was added; never made by a lookup.
  explicit LoopSet(boost::asio::execution_context& owner) : boost::asio::execution_context::service(owner) {}

  // The loop this set was added to.
  boost::asio::io_context& own() const { return *own_; }
  // How many loops there are.
  std::size_t size() const { return loops_->loops.size(); }
  // The next loop in turn, running.
  boost::asio::io_context& next() {
    const auto& all = loops_->loops;
    const std::size_t i = loops_->next.fetch_add(1, std::memory_order_relaxed) % all.size();
    if (loops_->ensure_running && !loops_->ensure_running(i)) return *all.front();
    return *all[i];
  }

 private:
  void shutdown() override {}
  boost::asio::io_context* own_ = nullptr;
  std::shared_ptr<Loops> loops_;
};

namespace detail {

// The runtime's set of loops under `executor` (through any strand), or null.
inline LoopSet* loop_set(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  auto& context = asio::query(executor, asio::execution::context);
  return asio::has_service<LoopSet>(context) ? &asio::use_service<LoopSet>(context) : nullptr;
}

// A strand on the executor under `executor`, not nested in a strand it may be.
inline boost::asio::strand<boost::asio::any_io_executor> strand_beside(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  if (const auto* s = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return asio::make_strand(asio::any_io_executor(s->get_inner_executor()));
  }
  if (const auto* s = executor.target<asio::strand<asio::any_io_executor>>()) return strand_beside(s->get_inner_executor());
  return asio::make_strand(executor);
}

}  // namespace detail

// The executor for a task of its own: the runtime's next loop.
inline boost::asio::any_io_executor next_loop(const boost::asio::any_io_executor& executor) {
  if (auto* set = detail::loop_set(executor)) return set->next().get_executor();
  return detail::strand_beside(executor);
}

// The executor for work that serves the caller: the caller's own loop.
inline boost::asio::any_io_executor own_loop(const boost::asio::any_io_executor& executor) {
  if (auto* set = detail::loop_set(executor)) return set->own().get_executor();
  return detail::strand_beside(executor);
}

}  // namespace omvela::async
