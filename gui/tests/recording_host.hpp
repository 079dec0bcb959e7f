#pragma once
// A window stand-in for the backend tests: keeps every event in order and lets a test
// wait, with a generous limit, until what it expects has arrived.
#include "gui/src/app/host.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace omvela::testing {

using app::Json;

struct Recorded {
  std::string event;  // "unit", "unit-removed", or a test's own "note:..."
  Json payload;
  std::chrono::steady_clock::time_point at{};  // when the host took it
};

// The "unit" payloads of one unit among `all`, in order.
inline std::vector<Json> views_in(const std::vector<Recorded>& all, const std::string& id) {
  std::vector<Json> out;
  for (auto& e : all) {
    if (e.event == "unit" && e.payload["id"] == id) out.push_back(e.payload);
  }
  return out;
}

class RecordingHost : public app::Host {
 public:
  std::expected<void, std::string> emit(std::string_view event, Json payload) override {
    push({std::string(event), std::move(payload), std::chrono::steady_clock::now()});
    return {};
  }
  void exit(int) override {}
  // A mark of the test's own among the events (an add about to happen, say).
  void note(std::string what, std::string id) {
    push({"note:" + what, Json(std::move(id)), std::chrono::steady_clock::now()});
  }

  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The "unit" payloads of one unit, in order.
  std::vector<Json> views_of(const std::string& id) const { return views_in(events(), id); }
  // `done` sees the events so far; it runs under the host's lock, so it must not
  // call back into the host.
  bool wait_until(const std::function<bool(const std::vector<Recorded>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }
  // Waits for a "unit" event of `id` whose view passes `match`.
  bool wait_for_view(const std::string& id, const std::function<bool(const Json&)>& match,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_until(
        [&](const std::vector<Recorded>& all) {
          for (auto& e : all) {
            if (e.event == "unit" && e.payload["id"] == id && match(e.payload)) return true;
          }
          return false;
        },
        limit);
  }

 private:
  void push(Recorded r) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(r));
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> events_;
};

}  // namespace omvela::testing
