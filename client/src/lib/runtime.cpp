#include "client/src/lib/runtime.hpp"

#include <algorithm>
#include <system_error>

namespace omvela {

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency())),
      blocking_threads_(std::max(1u, options.blocking_threads)),
      io_(static_cast<int>(workers_)) {}

Runtime::~Runtime() {
  stop();
  join();
}

boost::asio::any_io_executor Runtime::blocking_executor() {
  if (!blocking_) blocking_.emplace(blocking_threads_);
  return blocking_->get_executor();
}

Result<void> Runtime::start() {
  try {
    if (!blocking_) blocking_.emplace(blocking_threads_);
    threads_.reserve(workers_);
    for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    stop();
    join();
    return fail(Error::io(e.code()));
  }
  return {};
}

void Runtime::work() {
  // A task that escapes with an exception ends the run as a failure, never the process.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(escaped_mutex_);
        if (!escaped_) escaped_ = e.what();
      }
      io_.stop();
    }
  }
}

void Runtime::stop() {
  io_.stop();
  if (blocking_) blocking_->stop();
}

bool Runtime::drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!io_.stopped()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Runtime::join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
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
