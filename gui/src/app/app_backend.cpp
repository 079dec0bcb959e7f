#include "app/app_backend.hpp"

#include "commands/dispatcher.hpp"
#include "install/https_fetch.hpp"
#include "install/linux_updates.hpp"
#include "lib/log.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace omvela::app {

namespace asio = boost::asio;

namespace {

class AppBackend : public Backend {
 public:
  AppBackend(std::shared_ptr<Host> host, const std::vector<std::string>& args, BackendOptions options)
      : work_(io_.get_executor()) {
    unsigned workers = options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
    install::allow_transfers();
    state_.u = options.updater ? options.updater(host) : install::create_app_updater(host);
    state_.blocking = blocking_.get_executor();
    state_.m = std::make_shared<Manager>(io_.get_executor(), std::move(host), std::move(options.manager));
    // Only an installed copy looks for updates.
    if (state_.u->managed()) {
      auto check = background_update_check(state_.u, state_.blocking, options.update_timing);
      asio::co_spawn(io_, std::move(check), asio::detached);
    }
    if (std::ranges::find(args, "--demo") != args.end()) start_demo_at_launch();
  }

  ~AppBackend() override {
    // Units first, while the workers still run, so every session task hears its abort;
    // then the workers; the tasks still owed an answer are dropped with the runtime.
    state_.m->shutdown();
    // A check or download under way ends now rather than holding the close up.
    install::stop_transfers();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    blocking_.join();
  }

  // A downloaded release is handed over to be installed once the app has ended.
  void on_exit() override {
    state_.u->install_on_exit();
    install::stop_transfers();
  }

  void invoke(std::string_view command, Json args, AnswerFn answer) override {
    Invocation call{std::string(command), std::move(args), std::move(answer)};
    if (!invoke_handler(call, state_, io_.get_executor())) call.answer(std::unexpected(not_found_text(command)));
  }

 private:
  // Nothing waits for it: a failure leaves the app without demo units and a warning.
  void start_demo_at_launch() {
    asio::post(io_, [manager = state_.m] {
      if (auto started = manager->start_demo(); !started) log::warn("omvela", "{}", started.error());
    });
  }

  asio::io_context io_;
  // The updater's blocking work: feed queries, downloads, hand-overs.
  asio::thread_pool blocking_{2};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  CommandState state_;
};

}  // namespace

std::unique_ptr<Backend> make_app_backend(std::shared_ptr<Host> host, const std::vector<std::string>& args,
                                          BackendOptions options) {
  return std::make_unique<AppBackend>(std::move(host), args, std::move(options));
}

}  // namespace omvela::app
