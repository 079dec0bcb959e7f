#include "gui/src/updater/update_jobs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace omvela::app {

namespace asio = boost::asio;

namespace {

// The work as a coroutine of its own: it owns `work` in its frame, so nothing it
// runs refers back to the caller's.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_work(F work) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    work();
    co_return;
  } else {
    co_return work();
  }
}

// Runs `work` on a thread of the blocking pool and waits for it without holding the
// calling worker. An exception from the work comes back as the job's failure text.
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> on_blocking(asio::any_io_executor blocking,
                                                                                F work) {
  using R = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await asio::co_spawn(blocking, run_work(std::move(work)), asio::use_awaitable);
      co_return std::expected<R, std::string>{};
    } else {
      co_return co_await asio::co_spawn(blocking, run_work(std::move(work)), asio::use_awaitable);
    }
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string("the update job failed: ") + e.what());
  } catch (...) {
    co_return std::unexpected(std::string("the update job failed"));
  }
}

asio::awaitable<void> timer_sleep(std::chrono::seconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<Answer> run_update_check(std::shared_ptr<Updater> updater, asio::any_io_executor blocking) {
  // Arguments of a coroutine call are named values, never temporaries: g++ 12 can
  // destroy a temporary passed to a coroutine's by-value parameter twice.
  auto work = [updater] {
    updater->check();
    return updater->status();
  };
  auto view = co_await on_blocking(blocking, std::move(work));
  if (!view) co_return std::unexpected(view.error());
  co_return Json(*view);
}

asio::awaitable<Answer> run_update_restart(std::shared_ptr<Updater> updater, asio::any_io_executor blocking) {
  auto work = [updater] { return updater->restart_into_update(); };
  auto done = co_await on_blocking(blocking, std::move(work));
  if (!done) co_return std::unexpected(done.error());
  if (!*done) co_return std::unexpected(done->error());
  co_return Json(nullptr);
}

asio::awaitable<void> background_update_check(std::shared_ptr<Updater> updater, asio::any_io_executor blocking,
                                              BackgroundCheckTiming timing, UpdateSleep sleep) {
  if (!sleep) sleep = timer_sleep;
  co_await sleep(timing.first);
  for (;;) {
    auto work = [updater] { updater->check(); };
    (void)co_await on_blocking(blocking, std::move(work));
    co_await sleep(timing.pause);
  }
}

}  // namespace omvela::app
