#include "app/app_backend.hpp"

#include "commands/dispatcher.hpp"
#include "lib/log.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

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
    state_.m = std::make_shared<Manager>(io_.get_executor(), std::move(host), std::move(options.manager));
    if (std::ranges::find(args, "--demo") != args.end()) start_demo_at_launch();
  }

  ~AppBackend() override {
    // Units first, while the workers still run, so every session task hears its abort;
    // then the workers; the tasks still owed an answer are dropped with the runtime.
    state_.m->shutdown();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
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
