/*
 * Asks the feed for a newer release, downloads it and hands it to the update framework, which
 * applies it once the process has ended. Each step edits the view through change(), which also
 * sends the page its copy. busy_ keeps checks and restart hand-overs apart, while status_lock_
 * guards the view, the downloaded release and the scheduled flag.
 */
#include "gui/src/updater/updater.hpp"

#include "build_settings.hpp"
#include "client/src/lib/log.hpp"
#include "gui/src/updater/feed_address.hpp"
#include "gui/src/updater/update_log.hpp"

#include <thread>

namespace omvela::app {

namespace {
constexpr std::string_view kTarget = "omvela::update";
constexpr std::string_view kNotInstalled = "This copy wasn't installed, so it can't update itself.";
constexpr std::string_view kNothingDownloaded = "No update has finished downloading yet.";
}  // namespace

std::string_view program_version() { return build::kVersion; }

std::shared_ptr<Updater> Updater::create(std::shared_ptr<Host> host, const UpdateManagerFactory& factory, UpdaterOptions options) {
  std::string feed = options.feed ? *options.feed : feed_address_from_environment();
  std::unique_ptr<UpdateManager> manager;
  // With an empty factory, or one that returns an error, manager stays null and check() and
  // install_on_exit() do nothing.
  if (factory) {
    if (auto made = factory(feed)) manager = std::move(*made);
  }
  return std::make_shared<Updater>(std::move(host), std::move(manager), std::move(feed), std::move(options));
}

Updater::Updater(std::shared_ptr<Host> host, std::unique_ptr<UpdateManager> manager, std::string feed,
                 UpdaterOptions options)
    : host_(std::move(host)), manager_(std::move(manager)), feed_(std::move(feed)), clock_(std::move(options.clock)) {
  if (options.log_dir) log_path_ = *options.log_dir / "update.log";
  state_.view.version = manager_ ? manager_->current_version() : std::string(program_version());
  state_.view.managed = manager_ != nullptr;
  if (!manager_) return;
  // A release already pending at start counts as downloaded, so it can be installed without
  // another check.
  if (auto pending = manager_->pending_update()) {
    state_.view.phase = UpdatePhase::Ready;
    state_.view.ready = pending->version;
    state_.downloaded = std::move(*pending);
  }
  log(fmt::format("Omvela {} started; feed {}", state_.view.version, shown_feed_address(feed_)));
}

UpdateView Updater::status() const {
  std::lock_guard lock(status_lock_);
  return state_.view;
}

// edit runs with status_lock_ held, so it must not call status() or change(): the mutex is not
// recursive. The event goes out after the unlock, so a host may read status() while emitting.
void Updater::change(const std::function<void(UpdateView&)>& edit) {
  UpdateView copy;
  {
    std::lock_guard lock(status_lock_);
    edit(state_.view);
    copy = state_.view;
  }
  try {
    host_->emit("update", Json(copy));
  } catch (...) {
    // The page may be gone while the app closes; the status has changed all the same.
  }
}

void Updater::set_percent(std::int16_t percent) {
  change([&](UpdateView& v) { v.percent = percent; });
}

void Updater::set_ready() {
  change([](UpdateView& v) { v.phase = UpdatePhase::Ready; });
}

void Updater::set_downloaded(const std::string& version) {
  change([&](UpdateView& v) {
    v.phase = UpdatePhase::Ready;
    v.percent = 100;
    v.target.reset();
    v.ready = version;
  });
}

void Updater::clear_target() {
  change([](UpdateView& v) { v.target.reset(); });
}

void Updater::fail(std::string_view context, const std::string& error) {
  log(fmt::format("{}: {}", context, error));
  change([&](UpdateView& v) {
    // An earlier download stays installable after a later failure: with 1.2 ready and 1.3 failing,
    // the phase is ready, ready still says 1.2 and error holds the text.
    v.phase = v.ready ? UpdatePhase::Ready : UpdatePhase::Failed;
    v.error = error;
  });
}

void Updater::log(std::string_view message) {
  log::info(kTarget, "{}", message);
  if (log_path_) append_log_line(*log_path_, clock_(), message);
}

void Updater::forward_progress(ProgressReceiver receiver) {
  while (auto p = receiver.receive()) {
    // Each change sends an event, so repeats are dropped: after the reset to 0, reports of 0, 7,
    // 7, 8 send just 7 and 8.
    if (status().percent != *p) set_percent(*p);
  }
}

void Updater::check() {
  if (!manager_) return;
  // A second check returns at once instead of queueing. The lock is held until download() has
  // returned.
  std::unique_lock busy(busy_, std::try_to_lock);
  if (!busy.owns_lock()) return;
  {
    std::lock_guard lock(status_lock_);
    if (state_.scheduled) return;
  }
  change([](UpdateView& v) {
    v.phase = UpdatePhase::Checking;
    v.error.reset();
  });
  auto found = manager_->check_for_updates();
  if (!found) return fail("Update check failed", found.error().text);
  if (!*found) {
    change([](UpdateView& v) { v.phase = v.ready ? UpdatePhase::Ready : UpdatePhase::Current; });
    return;
  }
  download(**found);
}

void Updater::download(const UpdateInfo& info) {
  const std::string version = info.target.version;
  bool already = false;
  {
    std::lock_guard lock(status_lock_);
    already = state_.downloaded && state_.downloaded->version == version;
  }
  // Just the phase has to leave checking, since the view already names this version as ready.
  if (already) return set_ready();

  change([&](UpdateView& v) {
    v.phase = UpdatePhase::Downloading;
    v.percent = 0;
    v.target = version;
  });
  log(fmt::format("Downloading {}", version));

  auto [sender, receiver] = ProgressChannel::open();
  std::thread relay([this, r = std::move(receiver)]() mutable { forward_progress(std::move(r)); });
  FrameworkResult<void> done;
  try {
    done = manager_->download_updates(info, std::move(sender));
  } catch (const std::exception& e) {
    // The relay must still be joined; the failure is the download's.
    done = std::unexpected(FrameworkError{e.what()});
  }
  // The sender is gone with the call, so the relay drains what is left and ends:
  // every progress event goes out before the outcome's.
  relay.join();

  if (!done) {
    clear_target();
    return fail(fmt::format("Download of {} failed", version), done.error().text);
  }
  {
    std::lock_guard lock(status_lock_);
    // Stored before the ready event, so a page that asks for a restart on seeing it finds the
    // release.
    state_.downloaded = info.target;
  }
  set_downloaded(version);
  log(fmt::format("{} downloaded; ready to install", version));
}

std::expected<void, std::string> Updater::restart_into_update() {
  if (!manager_) return std::unexpected(std::string(kNotInstalled));
  ReleaseRecord release;
  {
    std::unique_lock lock(status_lock_);
    if (state_.scheduled) {
      // Released before exit(), so a host that calls install_on_exit() from there doesn't
      // deadlock.
      lock.unlock();
      host_->exit(0);
      return {};
    }
    if (!state_.downloaded) return std::unexpected(std::string(kNothingDownloaded));
    release = *state_.downloaded;
  }
  // Waits for a running check, with its download, to end before handing over.
  std::lock_guard busy(busy_);
  auto handed = manager_->wait_exit_then_apply(release, true, true, {});
  if (!handed) {
    log(fmt::format("Restart into {} failed: {}", release.version, handed.error().text));
    return std::unexpected(handed.error().text);
  }
  {
    std::lock_guard lock(status_lock_);
    // Set before exit(), so install_on_exit() doesn't hand the same release over again during the
    // close.
    state_.scheduled = true;
  }
  log(fmt::format("Restarting into {}", release.version));
  host_->exit(0);
  return {};
}

void Updater::install_on_exit() {
  if (!manager_) return;
  std::unique_lock lock(status_lock_);
  if (state_.scheduled || !state_.downloaded) return;
  const ReleaseRecord release = *state_.downloaded;
  // status_lock_ stays held across the hand-over, so testing and setting scheduled are one step
  // for other callers. A failure leaves the flag unset.
  auto handed = manager_->wait_exit_then_apply(release, true, false, {});
  if (handed) state_.scheduled = true;
  lock.unlock();
  if (handed)
    log(fmt::format("Installing {} on exit", release.version));
  else
    log(fmt::format("Install on exit failed: {}", handed.error().text));
}

}  // namespace omvela::app
