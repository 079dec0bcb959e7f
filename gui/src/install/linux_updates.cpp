/*
 * Gives the app's updater its way to find, fetch and hand over releases on Linux. The factory
 * works out the layout and the running version, and refuses a copy outside the layout. The manager
 * it returns is used in order: check_for_updates picks a release, download_updates stores it, and
 * wait_exit_then_apply starts a helper that does the applying. Between download and applying, the
 * state lives in packages/ as a package and its JSON record. One key, chosen at construction,
 * serves the manager's checks throughout.
 */
#include "gui/src/install/linux_updates.hpp"

#include "build_settings.hpp"
#include "client/src/lib/log.hpp"
#include "gui/src/install/apply.hpp"
#include "gui/src/install/hook.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>

namespace omvela::install {

namespace {

using app::FrameworkError;
using app::FrameworkResult;

std::unexpected<FrameworkError> failure(std::string text) { return std::unexpected(FrameworkError{std::move(text)}); }

class LinuxUpdateManager : public app::UpdateManager {
 public:
  LinuxUpdateManager(Layout layout, std::string version, std::string feed, FrameworkOptions options)
      : layout_(std::move(layout)), version_(std::move(version)), feed_(std::move(feed)),
        options_(std::move(options)) {
    // Reads the member, not the parameter, which has been moved from by now.
    key_ = options_.public_key ? *options_.public_key : std::string(build::kUpdatePublicKey);
    clear_partial_downloads();
  }

  std::string current_version() const override { return version_; }

  std::optional<ReleaseRecord> pending_update() const override { return waiting_release(layout_, version_); }

  FrameworkResult<std::optional<app::UpdateInfo>> check_for_updates() override {
    // Refused before any byte goes out: a feed read in clear could offer anything.
    if (auto url = parse_https_url(feed_); !url) return failure(url.error());
    if (key_.empty()) return failure("this build carries no release signing key, so it installs no update");
    auto text = https_get_text(feed_, options_.fetch);
    if (!text) return failure(text.error());
    auto feed = parse_feed(text->body);
    if (!feed) return failure(feed.error());
    // Unreadable entries are only reported; the valid ones still take part in the choice.
    for (const auto& why : feed->skipped) {
      log::warn("omvela::update", "skipped {}", why);
      log_line(layout_, fmt::format("Skipped {}", why));
    }
    auto newest = newest_release(feed->releases, version_, platform_name());
    // An empty optional is a success that means nothing newer exists, unlike a failure.
    if (!newest) return std::optional<app::UpdateInfo>{};
    // Only the chosen release is checked. If its signature does not verify, the whole check fails;
    // it does not fall back to an older release.
    if (auto ok = verify_release_signature(*newest, key_); !ok) return failure(ok.error());
    return std::optional(app::UpdateInfo{*newest, text->address});
  }

  FrameworkResult<void> download_updates(const app::UpdateInfo& info, app::ProgressSender progress) override {
    const auto& r = info.target;
    // The version goes into file names below, so it is checked here again, whatever the caller
    // passed in.
    if (!parse_version(r.version)) return failure(fmt::format("\"{}\" is not a release version", r.version));
    // Read against where the feed came from: a feed moved behind a redirect keeps its
    // packages beside it.
    auto url = resolve_url(info.feed_address.empty() ? feed_ : info.feed_address, r.url, AddressOf::Package);
    if (!url) return failure(url.error());
    std::error_code ec;
    fs::create_directories(layout_.packages(), ec);
    // Named per process and removed on every failure; the next start clears any
    // that a closed app left behind, so no partial package is ever applied.
    auto part = layout_.packages() / fmt::format("omvela-{}.pkg.part-{}", r.version, ::getpid());
    // No percentage equals -1, so the first report is sent even when it is 0.
    std::int16_t last = -1;
    // Sends only when the whole percentage changes. With a size of 2000, 10 bytes send 0, 19 bytes
    // send nothing and 20 bytes send 1. A size of 0 counts as 100, which avoids dividing by zero.
    auto report = [&](std::uint64_t got) {
      auto percent = static_cast<std::int16_t>(r.size ? got * 100 / r.size : 100);
      if (percent != last) progress.send(last = percent);
    };
    auto done = https_download(*url, part, r.size, report, options_.fetch);
    // Verified while still under the part name, so a package gets its final name here only after
    // its signature, size and hash have matched.
    if (done) done = verify_package(part, r, key_);
    if (done) {
      fs::rename(part, layout_.package_file(r.version), ec);
      if (ec) done = std::unexpected(fmt::format("cannot keep the download: {}", ec.message()));
    }
    // Written after the package is in place, so this download's record does not appear ahead of
    // the file it describes.
    if (done) done = write_file_atomically(layout_.package_record(r.version), release_to_json(r));
    if (!done) {
      fs::remove(part, ec);
      return failure(done.error());
    }
    return {};
  }

  FrameworkResult<void> wait_exit_then_apply(const ReleaseRecord& r, bool silent, bool restart,
                                             std::vector<std::string> restart_args) override {
    // The helper checks again right before it applies; this check only spares the
    // user a hand-over that cannot work.
    if (auto ok = verify_package(layout_.package_file(r.version), r, key_); !ok) return failure(ok.error());
    auto helper = options_.helper ? *options_.helper : running_executable();
    auto args = apply_step_arguments(layout_, options_.app_pid.value_or(::getpid()), r.version, restart, restart_args);
    // Returns once the helper is started, without waiting for it. The app must then end by itself,
    // since the helper has been given the process id to wait for.
    auto started = start_detached(helper, args);
    if (!started) return failure(started.error());
    return {};
  }

 private:
  fs::path running_executable() const { return options_.executable.value_or("/proc/self/exe"); }

  // Judges each part file by the process id at the end of its name: omvela-1.2.0.pkg.part-4711
  // belongs to process 4711. Finished packages and records do not match the pattern and stay. A
  // missing packages folder sets ec, and the loop does not run.
  void clear_partial_downloads() {
    std::error_code ec;
    for (fs::directory_iterator it(layout_.packages(), ec), end; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      if (name.find(".pkg.part-") == std::string::npos) continue;
      auto pid_text = name.substr(name.rfind('-') + 1);
      int pid = 0;
      // A name without a usable number counts as abandoned. So does this process's own id, since
      // the constructor runs this before the manager has downloaded anything. Ids of 0 or below
      // are caught before kill, where they would mean process groups; signal 0 sends nothing and
      // only asks whether the process can be reached.
      auto [p, perr] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
      // A part file of a copy that still downloads stays.
      if (perr != std::errc() || pid <= 0 || pid == ::getpid() || ::kill(pid, 0) != 0) {
        std::error_code ignored;
        fs::remove(it->path(), ignored);
      }
    }
  }

  Layout layout_;
  std::string version_;
  std::string feed_;
  FrameworkOptions options_;
  std::string key_;
};

}  // namespace

// Passes the data folder rather than the root, because Layout::under adds "omvela" itself. The
// "--" is added even when nothing follows; it divides the helper's own options from the restart
// arguments, which may begin with dashes too.
std::vector<std::string> apply_step_arguments(const Layout& layout, pid_t app_pid, std::string_view version,
                                              bool restart, const std::vector<std::string>& restart_args) {
  std::vector<std::string> args{std::string(kHookApply), "--data",  layout.data.string(), "--pid",
                                std::to_string(app_pid), "--version", std::string(version)};
  if (restart) args.emplace_back("--restart");
  args.emplace_back("--");
  args.insert(args.end(), restart_args.begin(), restart_args.end());
  return args;
}

app::UpdateManagerFactory update_manager_factory(FrameworkOptions options) {
  // The options are captured by copy, so the factory may outlive the caller's. Layout and version
  // are worked out on each call, and the version comes from the folder the executable lies in.
  return [options](const std::string& feed) -> FrameworkResult<std::unique_ptr<app::UpdateManager>> {
    auto layout = options.data_folder ? std::optional(Layout::under(*options.data_folder)) : Layout::for_user();
    if (!layout) return failure("no data folder: neither XDG_DATA_HOME nor HOME is set");
    auto exe = options.executable.value_or("/proc/self/exe");
    auto version = managed_version(*layout, exe);
    if (!version) return failure(fmt::format("this copy is not installed in {}", layout->versions().string()));
    return std::make_unique<LinuxUpdateManager>(*layout, *version, feed, options);
  };
}

std::shared_ptr<app::Updater> create_app_updater(std::shared_ptr<app::Host> host) {
  app::UpdaterOptions options;
  // Without a data folder the log folder keeps its default; the factory reports the missing folder
  // when it is called.
  if (auto layout = Layout::for_user()) options.log_dir = layout->logs();
  return app::Updater::create(std::move(host), update_manager_factory(), std::move(options));
}

}  // namespace omvela::install
