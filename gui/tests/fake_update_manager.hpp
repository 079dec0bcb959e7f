/*
 * Plays back scripted answers in place of a real update framework and records what the updater
 * does with them. A test fills one FakeFramework, passes its factory() to the updater, and each
 * manager made from it works on that same object, so scripts and counts carry over from one
 * manager to the next. Checks and downloads use up their queues from the front, one entry per
 * call. RecordingHost keeps emitted events and exit codes under its own lock.
 */
#pragma once
// A scripted update framework for the updater's tests, and a host that records what
// the updater sends to the page.
#include "gui/src/app/host.hpp"
#include "gui/src/updater/framework.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace omvela::app::testing {

inline ReleaseRecord release(std::string version) {
  ReleaseRecord r;
  r.version = std::move(version);
  r.platform = "linux-x86_64";
  return r;
}

struct FakeFramework {
  struct Download {
    std::vector<std::int16_t> percents;
    std::optional<std::string> error;
  };
  struct HandOver {
    ReleaseRecord release;
    bool silent;
    bool restart;
    std::vector<std::string> args;
  };

  bool installed = true;
  std::string version = "0.1.1";
  std::optional<ReleaseRecord> pending;
  std::deque<FrameworkResult<std::optional<UpdateInfo>>> checks;  // empty: nothing newer
  std::deque<Download> downloads;
  // Not used up like the queues: while set, it fails each hand-over, and a failed one is not added
  // to `hand_overs`.
  std::optional<std::string> hand_over_error;
  std::function<void()> during_check;  // runs inside the feed query

  // Guards the queues, counts and `hand_overs` during manager calls; `installed`, `version`,
  // `pending` and `during_check` are read without it.
  std::mutex mutex;
  int check_calls = 0;
  int download_calls = 0;
  std::vector<HandOver> hand_overs;

  UpdateManagerFactory factory();
};

class FakeManager : public UpdateManager {
 public:
  explicit FakeManager(FakeFramework& fw) : fw_(fw) {}
  std::string current_version() const override { return fw_.version; }
  std::optional<ReleaseRecord> pending_update() const override { return fw_.pending; }

  FrameworkResult<std::optional<UpdateInfo>> check_for_updates() override {
    {
      std::lock_guard lock(fw_.mutex);
      ++fw_.check_calls;
    }
    // Runs unlocked, so the hook may take `mutex` itself, and an answer it queues can still serve
    // this very check.
    if (fw_.during_check) fw_.during_check();
    std::lock_guard lock(fw_.mutex);
    if (fw_.checks.empty()) return std::optional<UpdateInfo>{};
    auto next = std::move(fw_.checks.front());
    fw_.checks.pop_front();
    return next;
  }

  FrameworkResult<void> download_updates(const UpdateInfo&, ProgressSender progress) override {
    FakeFramework::Download script;
    {
      std::lock_guard lock(fw_.mutex);
      ++fw_.download_calls;
      if (!fw_.downloads.empty()) {
        script = std::move(fw_.downloads.front());
        fw_.downloads.pop_front();
      }
    }
    // Progress goes out before the result: percents {10, 60} with an error send 10, then 60, then
    // fail. With no script queued, nothing is sent and the download succeeds.
    for (auto p : script.percents) progress.send(p);
    if (script.error) return std::unexpected(FrameworkError{*script.error});
    return {};
  }

  FrameworkResult<void> wait_exit_then_apply(const ReleaseRecord& r, bool silent, bool restart,
                                             std::vector<std::string> args) override {
    std::lock_guard lock(fw_.mutex);
    if (fw_.hand_over_error) return std::unexpected(FrameworkError{*fw_.hand_over_error});
    fw_.hand_overs.push_back({r, silent, restart, std::move(args)});
    return {};
  }

 private:
  FakeFramework& fw_;
};

inline UpdateManagerFactory FakeFramework::factory() {
  // Captures `this`, so the FakeFramework must outlive the factory and its managers. `installed`
  // is read at each call.
  return [this](const std::string&) -> FrameworkResult<std::unique_ptr<UpdateManager>> {
    if (!installed) return std::unexpected(FrameworkError{"not an installed copy"});
    return std::make_unique<FakeManager>(*this);
  };
}

class RecordingHost : public Host {
 public:
  std::expected<void, std::string> emit(std::string_view event, Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    return {};
  }
  // Only notes the code, so the test process runs on.
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  // Returns a copy, which the caller can walk while other threads emit.
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    exits_.clear();
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<int> exits_;
};

}  // namespace omvela::app::testing
