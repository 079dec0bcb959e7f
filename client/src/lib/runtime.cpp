#include "client/src/lib/runtime.hpp"

#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/log.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <system_error>

namespace omvela {

namespace asio = boost::asio;

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency())),
      blocking_threads_(std::max(1u, options.blocking_threads)),
      states_(std::make_unique<std::atomic<LoopState>[]>(workers_)) {
  auto loops = std::make_shared<async::LoopSet::Loops>();
  for (unsigned i = 0; i < workers_; ++i) {
    loops_.push_back(std::make_unique<Loop>());
    loops->loops.push_back(loops_.back().get());
    states_[i].store(LoopState::Idle);
  }
  loops->ensure_running = [this](std::size_t i) { return ensure_running(i); };
  for (auto& loop : loops_) asio::make_service<async::LoopSet>(*loop, loops, *loop);
}

Runtime::~Runtime() {
  stop();
  join();
  keep_running_.clear();
  for (auto& loop : loops_) loop->shutdown();
  loops_.clear();
}

asio::any_io_executor Runtime::blocking_executor() {
  std::lock_guard lock(blocking_mutex_);
  if (!blocking_) {
    blocking_.emplace(blocking_threads_);
    if (blocking_stopped_) blocking_->stop();
  }
  return blocking_->get_executor();
}

Result<void> Runtime::start() { return start_loops(false); }

Result<void> Runtime::start_loops(bool caller_runs_first) {
  {
    std::lock_guard lock(blocking_mutex_);
    blocking_stopped_ = false;
  }
  keep_running_.clear();
  for (auto& loop : loops_) keep_running_.push_back(asio::make_work_guard(*loop));
  {
    std::lock_guard lock(threads_mutex_);
    // Room for every thread now: starting one later, on a loop's first work, must not
    // fail for want of memory.
    threads_.reserve(workers_);
    phase_ = Phase::Accepting;
  }
  if (caller_runs_first) {
    // The caller's own thread needs the loop's descriptors as much as any other.
    try {
      asio::steady_timer ready(*loops_.front());
    } catch (const boost::system::system_error& e) {
      stop();
      return fail(Error::io(e.code()));
    }
    states_[0].store(LoopState::Running);
    return {};
  }
  std::lock_guard lock(threads_mutex_);
  if (auto started = start_thread(0); !started) {
    phase_ = Phase::Ending;
    return started;
  }
  return {};
}

bool Runtime::ensure_running(std::size_t i) {
  const LoopState state = states_[i].load(std::memory_order_acquire);
  if (state != LoopState::Idle) return state == LoopState::Running;
  std::lock_guard lock(threads_mutex_);
  if (phase_ == Phase::Before) return false;
  // Once the runtime winds down, work handed to a loop that never ran is what `drain`
  // runs on its caller's thread, or what `stop` drops.
  if (phase_ == Phase::Ending) return true;
  if (states_[i].load() != LoopState::Idle) return states_[i].load() == LoopState::Running;
  if (auto started = start_thread(i); !started) {
    // Its work goes to the first loop instead; the process goes on with fewer threads.
    states_[i].store(LoopState::Failed);
    if (!told_thread_failure_) {
      told_thread_failure_ = true;
      log::warn("omvela_client::runtime", "a worker thread could not start ({}); the others take its work",
                started.error());
    }
    return false;
  }
  return true;
}

// Called with the threads' lock held.
Result<void> Runtime::start_thread(std::size_t i) {
  Loop& loop = *loops_[i];
  try {
    // The loop's reactor (its epoll, wake-up and timer descriptors) is made here, not
    // by the first socket or timer of a task: a loop that cannot have one never runs,
    // rather than failing the task that would have needed it.
    asio::steady_timer ready(loop);
    running_.fetch_add(1);
    try {
      threads_.emplace_back([this, &loop] { work(loop); });
      threads_started_.fetch_add(1);
    } catch (...) {
      running_.fetch_sub(1);
      throw;
    }
  } catch (const boost::system::system_error& e) {
    return fail(Error::io(e.code()));
  } catch (const std::system_error& e) {
    return fail(Error::io(e.code()));
  }
  states_[i].store(LoopState::Running, std::memory_order_release);
  return {};
}

void Runtime::note_escaped(const std::exception& e) {
  std::lock_guard lock(escaped_mutex_);
  if (!escaped_) escaped_ = e.what();
}

void Runtime::work(asio::io_context& loop) {
  // A task that escapes with an exception ends the run as a failure, never the process.
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception& e) {
      note_escaped(e);
      stop();
    }
  }
  running_.fetch_sub(1);
}

void Runtime::stop() {
  {
    std::lock_guard lock(threads_mutex_);
    phase_ = Phase::Ending;
  }
  for (auto& loop : loops_) loop->stop();
  std::lock_guard lock(blocking_mutex_);
  blocking_stopped_ = true;
  if (blocking_) blocking_->stop();
}

bool Runtime::drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::lock_guard lock(threads_mutex_);
    phase_ = Phase::Ending;
  }
  keep_running_.clear();
  while (running_.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  join_workers();
  // Each worker returned when its own loop had nothing left; a loop may have been
  // handed work after that. Run the loops here until none has any.
  for (;;) {
    std::size_t ran = 0;
    bool busy = false;
    for (auto& loop : loops_) {
      if (loop->stopped()) loop->restart();
      try {
        ran += loop->poll();
      } catch (const std::exception& e) {
        note_escaped(e);
        return false;
      }
      // poll stops a loop that has no work left, waiting work included.
      if (!loop->stopped()) busy = true;
    }
    if (ran == 0 && !busy) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Runtime::join_workers() {
  // A loop may be handed its first work, and get its thread, while others are joined.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  // No loop has a thread now: a runtime started again starts them anew.
  std::lock_guard lock(threads_mutex_);
  if (phase_ == Phase::Accepting) return;
  for (unsigned i = 0; i < workers_; ++i) states_[i].store(LoopState::Idle);
}

void Runtime::join() {
  join_workers();
  asio::thread_pool* pool = nullptr;
  {
    std::lock_guard lock(blocking_mutex_);
    if (blocking_) pool = &*blocking_;
  }
  // Joined unlocked: blocking work may still ask for the executor on its way out.
  if (pool) pool->join();
}

std::optional<std::string> Runtime::escaped() const {
  std::lock_guard lock(escaped_mutex_);
  return escaped_;
}

Error Runtime::internal_error(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return Error::other(std::string("internal error: ") + ex.what());
  } catch (...) {
    return Error::other("internal error");
  }
}

}  // namespace omvela
