#pragma once
// The app's updater: one status record, every change sent to the page as "update",
// the feed check with its download, and the hand-over of a downloaded release to
// the update framework, with a restart or silently when the app closes.
#include "gui/src/app/host.hpp"
#include "gui/src/updater/framework.hpp"
#include "gui/src/records/payload.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace omvela::app {

// The program's own version, shown by a copy that is not installed.
std::string_view program_version();

struct UpdaterOptions {
  // The feed; absent: OMVELA_UPDATE_URL, else the build's feed address.
  std::optional<std::string> feed;
  // The app's log folder; absent: no update.log.
  std::optional<std::filesystem::path> log_dir;
  // Stamps the log lines.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

class Updater {
 public:
  // Never fails: without an update manager the copy is simply not managed.
  static std::shared_ptr<Updater> create(std::shared_ptr<Host> host, const UpdateManagerFactory& factory, UpdaterOptions options);

  UpdateView status() const;
  bool managed() const { return manager_ != nullptr; }
  const std::string& feed() const { return feed_; }
  const std::optional<std::filesystem::path>& log_path() const { return log_path_; }

  // Blocking: the feed query and any download run on the calling thread.
  void check();
  // Hands the downloaded release over and asks the app to exit; the error text is
  // for the page.
  std::expected<void, std::string> restart_into_update();
  // The app is closing: a downloaded release is installed once it has ended.
  void install_on_exit();

  Updater(std::shared_ptr<Host> host, std::unique_ptr<UpdateManager> manager, std::string feed, UpdaterOptions options);

 private:
  struct State {
    UpdateView view;
    std::optional<ReleaseRecord> downloaded;
    bool scheduled = false;
  };

  // Changes the view under the lock, then sends a copy to the page.
  void change(const std::function<void(UpdateView&)>& edit);
  void fail(std::string_view context, const std::string& error);
  void log(std::string_view message);
  void forward_progress(ProgressReceiver receiver);
  void set_percent(std::int16_t percent);
  void set_ready();
  void set_downloaded(const std::string& version);
  void clear_target();
  void download(const UpdateInfo& info);

  std::shared_ptr<Host> host_;
  std::unique_ptr<UpdateManager> manager_;
  std::string feed_;
  std::optional<std::filesystem::path> log_path_;
  std::function<std::chrono::system_clock::time_point()> clock_;
  mutable std::mutex status_lock_;
  State state_;
  // Held for a whole check and for a restart's hand-over.
  std::mutex busy_;
};

}  // namespace omvela::app
