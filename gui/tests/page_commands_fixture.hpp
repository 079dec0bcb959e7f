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
#include "client/tests/session_fake_unit.hpp"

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

// Limits short enough for a fast suite, long enough for a loaded two-core machine.
inline app::ManagerOptions quick_manager(std::uint16_t module_port = 80) {
  app::ManagerOptions o;
  o.unit.session.connect_timeout = 2s;
  o.unit.session.reply_timeout = 2s;
  o.unit.session.poll_interval = std::nullopt;
  o.unit.session.idle_limit = std::nullopt;
  o.unit.reconnect = 200ms;
  o.unit.name_read = 1s;
  o.unit.module_port = module_port;
  o.unit.module.connect = 2000ms;
  o.unit.module.request = 3000ms;
  o.unit.module.name_file = 3000ms;
  o.unit.module.import = 3000ms;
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
    for (int i = 0; i < 500 && !io_.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// A unit on 127.0.0.1 that behaves like a simulated unit of the given kind and
// protocol and records every command sent to it. It serves one connection at a time
// and takes the next after a restart. `links` off: it never links to anything.
class ScriptedUnit {
 public:
  ScriptedUnit(DeviceType kind, Protocol protocol) {
    sim::SimUnitSpec spec;
    spec.kind = kind;
    spec.protocol = protocol;
    spec.link = kind == DeviceType::Tx ? sim::SimLink::first_tx() : sim::SimLink::unlinked();
    std::vector<sim::SimUnitSpec> specs{spec};
    std::vector<std::optional<std::size_t>> links{std::nullopt};
    units_ = sim::build_sim_units(specs, links);
    std::tie(listen_, port_) = omvela::testing::loopback_listener();
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedUnit() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }

  asio::ip::tcp::endpoint addr() const { return {asio::ip::make_address_v4("127.0.0.1"), port_}; }
  std::string id() const { return endpoint_text(addr()); }
  // Every command received so far, in debug form ("SetDelay(144000)").
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<CommandFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  sim::SimUnit unit() const {
    std::lock_guard lock(mutex_);
    return units_[0];
  }
  std::size_t connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      talk(fd);
      ::close(fd);
    }
  }
  void talk(int fd) {
    std::vector<std::uint8_t> pending;
    bool auto_signal = false;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      std::uint8_t buf[256];
      auto got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return;
      pending.insert(pending.end(), buf, buf + got);
      while (pending.size() >= 5) {
        CommandFrame frame;
        std::copy_n(pending.begin(), 5, frame.begin());
        pending.erase(pending.begin(), pending.begin() + 5);
        std::vector<std::uint8_t> out;
        bool restart = false;
        {
          std::lock_guard lock(mutex_);
          auto& u = units_[0];
          if (frame[0] == 0x79) {
            out = {0x7A, u.hmi.major, u.hmi.minor, u.radio.major, u.radio.minor};
          } else if (auto command = decode_command(frame)) {
            frames_.push_back(frame);
            commands_.push_back(to_debug(*command));
            auto done = sim::apply_command(units_, 0, *command, auto_signal, 0);
            for (const auto& m : done.answers) {
              auto bytes = encode(m, u.protocol);
              out.insert(out.end(), bytes.begin(), bytes.end());
            }
            restart = done.restart;
          }
        }
        if (!out.empty()) (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (restart) return;
      }
    }
  }

  mutable std::mutex mutex_;
  std::vector<sim::SimUnit> units_;
  std::vector<std::string> commands_;
  std::vector<CommandFrame> frames_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

}  // namespace omvela::testing
