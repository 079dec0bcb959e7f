#pragma once
// The app's backend in the test process, as the bridge harness runs it: the manager
// on a runtime of four threads, a host that records every event, the page's calls
// through the real dispatcher. Beside it a scripted unit on 127.0.0.1 that answers
// like a unit and keeps every command frame it was sent.
#include "gui/src/app/host.hpp"
#include "gui/src/commands/dispatcher.hpp"
#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/text.hpp"
#include "gui/src/manager/manager.hpp"
#include "client/src/sim/unit.hpp"
#include "client/src/wire/codec.hpp"
#include "client/tests/scripted_unit.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace omvela::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using app::Answer;
using app::Json;

struct Event {
  std::string name;
  Json payload;
};

class RecordingHost : public app::Host {
 public:
  std::expected<void, std::string> emit(std::string_view event, Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
    return {};
  }
  void exit(int) override {}

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Waits until an event from position `from` on satisfies `pred`; returns its position.
  template <class Pred>
  std::optional<std::size_t> index_of(Pred pred, std::size_t from = 0, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (pred(events_[i])) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until an event from position `from` on satisfies `pred`; returns it.
  template <class Pred>
  std::optional<Event> wait_for(Pred pred, std::size_t from = 0, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (pred(events_[i])) {
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The next "unit" event of `id` from position `from` on that matches `pred`.
  template <class Pred>
  std::optional<Json> unit_event(std::string_view id, Pred pred, std::size_t from = 0,
                                 std::chrono::milliseconds limit = 10s) {
    auto e = wait_for([&](const Event& e) { return e.name == "unit" && e.payload["id"] == id && pred(e.payload); },
                      from, limit);
    if (!e) return std::nullopt;
    return e->payload;
  }
  std::optional<Json> online(std::string_view id, std::size_t from = 0) {
    return unit_event(id, [](const Json& v) { return v["online"] == true; }, from);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Short pauses for a fast suite; the waits for what a unit or a module answers keep
// room to spare, as a loaded machine may run the scripted ones late. A test whose point
// is a wait running out shortens that wait itself.
inline app::ManagerOptions quick_manager(std::uint16_t module_port = 80) {
  app::ManagerOptions o;
  o.unit.session = patient();
  o.unit.reconnect = 200ms;
  o.unit.name_read = 10s;
  o.unit.module_port = module_port;
  o.demo.restart_delay = 20ms;
  o.demo.link_delay = 100ms;
  return o;
}

class TestApp {
 public:
  explicit TestApp(app::ManagerOptions options = quick_manager()) : work_(io_.get_executor()) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    state_.m = std::make_shared<app::Manager>(io_.get_executor(), host, std::move(options));
  }
  ~TestApp() {
    state_.m->shutdown();
    work_.reset();
    // Every task is let end on its own, so no coroutine frame is torn down mid-wait.
    for (int i = 0; i < 3000 && !io_.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // One page call through the dispatcher; waits for its answer.
  Answer call(std::string command, Json args = Json::object(), std::chrono::seconds limit = 30s) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    app::Invocation invocation{std::move(command), std::move(args),
                               [promise](Answer a) { promise->set_value(std::move(a)); }};
    if (!app::invoke_handler(invocation, state_, io_.get_executor())) return std::unexpected(std::string("not found"));
    if (answer.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("no answer in time"));
    return answer.get();
  }
  // A command run directly, for the variants with shortened limits.
  template <class F>
  Answer run(F command, Json args, std::chrono::seconds limit = 30s) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    asio::co_spawn(async::next_loop(io_.get_executor()), command(state_, std::move(args)),
                   [promise](std::exception_ptr e, Answer a) {
                     promise->set_value(e ? Answer(std::unexpected(std::string("threw"))) : std::move(a));
                   });
    if (answer.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("no answer in time"));
    return answer.get();
  }

  app::Manager& manager() { return *state_.m; }
  // Adds a unit and waits until it shows online; false when it never did.
  bool add_online(const asio::ip::tcp::endpoint& addr) {
    auto from = host->count();
    auto id = manager().add(addr, false, std::nullopt, std::nullopt);
    return host->online(id, from).has_value() && manager().session(id).has_value();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  app::CommandState state_;
};

}  // namespace omvela::testing
