#pragma once
// What the updater needs of the update framework, and nothing more: the feed
// source and update manager, the installed version, a waiting download, the feed
// check, the download with progress and the hand-over that applies a release once
// the app has ended. The Linux framework (install/) implements it; tests script it.
#include "gui/src/updater/progress.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace omvela::app {

// A framework failure; its display text is all the updater shows or logs.
struct FrameworkError {
  std::string text;
};

template <class T>
using FrameworkResult = std::expected<T, FrameworkError>;

// One release as the framework knows it. The updater reads only the version and
// hands the record back whole.
struct ReleaseRecord {
  std::string version;
  std::string platform;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;     // lower-case hex of the package
  std::string signature;  // base64 Ed25519 signature over the release's statement
  bool operator==(const ReleaseRecord&) const = default;
};

// What a check found: the release to download, and the address the feed was finally
// read from (after its redirects), against which a relative package address is read.
struct UpdateInfo {
  ReleaseRecord target;
  std::string feed_address = {};
};

class UpdateManager {
 public:
  virtual ~UpdateManager() = default;
  virtual std::string current_version() const = 0;
  // A release downloaded in an earlier run that waits to be applied.
  virtual std::optional<ReleaseRecord> pending_update() const = 0;
  // Nothing when the feed has no newer release.
  virtual FrameworkResult<std::optional<UpdateInfo>> check_for_updates() = 0;
  // Sends whole percentages while it downloads; `progress` is dropped when it returns.
  virtual FrameworkResult<void> download_updates(const UpdateInfo& info, ProgressSender progress) = 0;
  // Starts the separate apply step, which waits for this process to end, installs
  // the release and, with `restart`, starts the app again with `restart_args`.
  virtual FrameworkResult<void> wait_exit_then_apply(const ReleaseRecord& release, bool silent, bool restart,
                                                     std::vector<std::string> restart_args) = 0;
};

// Creates the feed source for this address and the update manager over it. Fails
// when the running copy is not an installed copy.
using UpdateManagerFactory = std::function<FrameworkResult<std::unique_ptr<UpdateManager>>(const std::string& feed)>;

}  // namespace omvela::app
