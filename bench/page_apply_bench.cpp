// `apply` round trips as the page makes them: a call into the app's backend (the one
// the bridge harness and the window both stand on) -> dispatcher -> command task ->
// the unit's live session -> a simulated unit on 127.0.0.1 -> reply -> answer, with
// every "unit" event the change causes written out as a JSON line like the harness.
#include "gui/src/backend/app_backend.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/sim/simulator.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace omvela;
using app::Json;

// Serialises every event as the harness does and drops it; counts "unit" events.
class SinkHost : public app::Host {
 public:
  std::expected<void, std::string> emit(std::string_view event, Json payload) override {
    Json line;
    line["event"] = event;
    line["payload"] = std::move(payload);
    auto text = line.dump();
    std::lock_guard lock(mutex_);
    bytes_ += text.size();
    if (event == "unit" && line["payload"]["online"] == true) online_ = true;
    changed_.notify_all();
    return {};
  }
  void exit(int) override {}
  bool wait_online() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return online_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t bytes_ = 0;
  bool online_ = false;
};

app::Answer call(app::Backend& backend, std::string_view command, Json args) {
  std::promise<app::Answer> promise;
  auto answer = promise.get_future();
  backend.invoke(command, std::move(args), [&promise](app::Answer a) { promise.set_value(std::move(a)); });
  return answer.get();
}

void BM_PageApplyRoundTrip(benchmark::State& state) {
  asio::io_context sim_io;
  sim::SimUnitSpec spec;
  spec.address = {asio::ip::make_address("127.0.0.1"), 0};
  auto started = sim::Simulator::start(sim_io.get_executor(), {spec});
  if (!started) {
    state.SkipWithError("the simulated unit did not start");
    return;
  }
  std::optional<sim::Simulator> sim(std::move(*started));
  auto guard = asio::make_work_guard(sim_io);
  std::thread sim_thread([&] { sim_io.run(); });
  {
    auto host = std::make_shared<SinkHost>();
    app::BackendOptions options;
    options.workers = static_cast<unsigned>(state.range(0));
    auto backend = app::make_app_backend(host, {}, options);
    auto id = call(*backend, "add_unit", Json{{"address", endpoint_text(sim->units()[0].address)}});
    if (!id || !host->wait_online()) {
      state.SkipWithError("the unit did not come online");
    } else {
      bool on = false;
      for (auto _ : state) {
        on = !on;
        auto answer = call(*backend, "apply", Json{{"id", *id}, {"action", {{"type", "mute"}, {"value", on}}}});
        if (!answer) {
          state.SkipWithError(answer.error().c_str());
          break;
        }
      }
      state.SetItemsProcessed(state.iterations());
    }
  }
  sim.reset();
  guard.reset();
  sim_io.stop();
  sim_thread.join();
}
BENCHMARK(BM_PageApplyRoundTrip)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
