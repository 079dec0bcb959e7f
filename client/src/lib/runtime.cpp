#include "client/src/lib/runtime.hpp"

#include "client/src/lib/async/loops.hpp"

#include <algorithm>
#include <system_error>

namespace omvela {

namespace asio = boost::asio;

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency())),
      blocking_threads_(std::max(1u, options.blocking_threads)) {
  auto loops = std::make_shared<async::LoopSet::Loops>();
  for (unsigned i = 0; i < workers_; ++i) {
    loops_.push_back(std::make_unique<Loop>());
    loops->loops.push_back(loops_.back().get());
  }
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
  if (!blocking_) blocking_.emplace(blocking_threads_);
  return blocking_->get_executor();
}

Result<void> Runtime::start() {
  try {
    if (!blocking_) blocking_.emplace(blocking_threads_);
    keep_running_.clear();
    for (auto& loop : loops_) keep_running_.push_back(asio::make_work_guard(*loop));
    threads_.reserve(workers_);
    for (auto& loop : loops_) {
      running_.fetch_add(1);
      try {
        threads_.emplace_back([this, l = loop.get()] { work(*l); });
      } catch (...) {
        running_.fetch_sub(1);
        throw;
      }
    }
  } catch (const std::system_error& e) {
    stop();
    join();
    return fail(Error::io(e.code()));
  }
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
  for (auto& loop : loops_) loop->stop();
  if (blocking_) blocking_->stop();
}

bool Runtime::drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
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
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void Runtime::join() {
  join_workers();
  if (blocking_) blocking_->join();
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
