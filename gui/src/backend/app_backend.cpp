#include "gui/src/backend/app_backend.hpp"

#include "gui/src/commands/dispatcher.hpp"
#include "gui/src/install/https_fetch.hpp"
#include "gui/src/install/linux_updates.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/file_limit.hpp"

#include "client/src/lib/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace omvela::app {

namespace asio = boost::asio;

namespace {

class AppBackend : public Backend {
 public:
  AppBackend(std::shared_ptr<Host> host, const std::vector<std::string>& args, BackendOptions options)
      : runtime_(RuntimeOptions{options.workers}) {
    // Each live unit holds a connection: the units the user adds may be many.
    if (auto limits = file_limit::raise_soft_limit()) log::debug("omvela", "open-file limit {}", limits->soft);
    // Without worker threads no command could ever answer: that is a broken host.
    if (auto started = runtime_.start(); !started) throw std::runtime_error(to_string(started.error()));
    install::allow_transfers();
    state_.u = options.updater ? options.updater(host) : install::create_app_updater(host);
    state_.blocking = runtime_.blocking_executor();
    state_.m = std::make_shared<Manager>(runtime_.executor(), std::move(host), std::move(options.manager));
    // Only an installed copy looks for updates.
    if (state_.u->managed()) {
      auto check = background_update_check(state_.u, state_.blocking, options.update_timing);
      asio::co_spawn(runtime_.executor(), std::move(check), asio::detached);
    }
    if (std::ranges::find(args, "--demo") != args.end()) start_demo_at_launch();
  }

  ~AppBackend() override {
    // Units first, while the workers still run, so every session task hears its abort;
    // then the workers; the tasks still owed an answer are dropped with the runtime.
    state_.m->shutdown();
    // A check or download under way ends now rather than holding the close up.
    install::stop_transfers();
    // The aborted sessions and the demo's connections close in a moment; a task left
    // queued past that is dropped by the stop.
    runtime_.drain(std::chrono::seconds(2));
    runtime_.stop();
    runtime_.join();
  }

  // A downloaded release is handed over to be installed once the app has ended.
  void on_exit() override {
    state_.u->install_on_exit();
    install::stop_transfers();
  }

  void invoke(std::string_view command, Json args, AnswerFn answer) override {
    Invocation call{std::string(command), std::move(args), std::move(answer)};
    if (!invoke_handler(call, state_, runtime_.executor())) call.answer(std::unexpected(not_found_text(command)));
  }

 private:
  // Nothing waits for it: a failure leaves the app without demo units and a warning.
  void start_demo_at_launch() {
    asio::post(runtime_.executor(), [manager = state_.m] {
      if (auto started = manager->start_demo(); !started) log::warn("omvela", "{}", started.error());
    });
  }

  Runtime runtime_;
  CommandState state_;
};

}  // namespace

std::unique_ptr<Backend> make_app_backend(std::shared_ptr<Host> host, const std::vector<std::string>& args,
                                          BackendOptions options) {
  return std::make_unique<AppBackend>(std::move(host), args, std::move(options));
}

std::unique_ptr<Backend> make_app_backend(Host& host, const std::vector<std::string>& args, BackendOptions options) {
  return make_app_backend(std::shared_ptr<Host>(&host, [](Host*) {}), args, std::move(options));
}

}  // namespace omvela::app
