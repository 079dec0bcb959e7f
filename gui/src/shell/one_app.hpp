#pragma once
// One app per user. Two windows on the same stored page data would each keep their own
// copy of it and lose each other's saves, so the first start holds a lock beside that
// data and listens on a socket there; a later start asks it to show its window (and to
// start the demo system, when that start asked for it) and ends. The lock is the
// system's file lock: a crashed app leaves none behind, and a stale socket file is
// replaced by the next app that holds the lock.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace omvela::app {

// What a later start shows when the running app cannot be asked to show its window.
inline constexpr std::string_view kAlreadyOpen = "Omvela is already open.";

struct OneAppOptions {
  // How long a later start waits for the running app's answer.
  std::chrono::milliseconds answer_wait{5000};
  // How long a later start waits for an app that does not answer (it is closing, or
  // cannot be asked) to end and leave the lock to it.
  std::chrono::milliseconds lock_wait{10000};
};

// What a later start asks of the running app.
struct Knock {
  std::string startup_id;  // the launcher's (empty when none): the window may take the focus
  bool demo = false;       // the start asked for the demo system
};

// The running app's side: the lock, held for the life of the process, and the socket
// on which it answers later starts.
class AppDoor {
 public:
  using Show = std::function<void(const Knock& knock)>;
  ~AppDoor();
  AppDoor(const AppDoor&) = delete;
  AppDoor& operator=(const AppDoor&) = delete;

  // `show` runs on a thread of the door's own for every later start, with what that
  // start asked. A start that comes earlier, while this app may still fail to open
  // its window, waits for its answer: it is handed to `show` and answered here.
  void on_knock(Show show);
  // Stops answering: the window has closed, or never opened. A later start then waits
  // for the lock, which the door holds until it is destroyed, once the app has let go
  // of its data; one that was waiting for an answer is let go without one.
  void close();

 private:
  friend struct DoorAccess;
  AppDoor() = default;
  void serve();
  void answer(int fd, const Knock& knock);
  void drop_gone();

  int folder_fd_ = -1;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  // The socket file this app made, so that closing removes that one and nothing that
  // has taken its place since.
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  Show show_;
  // Starts that came before `on_knock`, each with its connection, waiting for the answer.
  std::vector<std::pair<int, Knock>> waiting_;
  std::thread thread_;
};

// Where the app keeps its page data and its lock: <user data folder>/omvela.
std::optional<std::filesystem::path> app_data_folder();

enum class Start {
  Open,         // this is the user's only app: open the window
  Shown,        // the running app shows its window: end with 0
  AlreadyOpen,  // it took the knock but gave no answer: say kAlreadyOpen, end with 0
  Refused,      // the lock or the socket's place cannot be had, or whatever holds the
                // lock answers nothing: say `reason`, end as a failed start
};

struct Claim {
  Start start = Start::Open;
  std::unique_ptr<AppDoor> door;  // with Open, unless the folder allows no lock
  std::string reason;             // with Refused
};

// Takes the lock in `folder`, or asks the app that holds it to do what `knock` asks.
// Whatever stands in the lock's or the socket's place and is not of the app's own kind
// gives way by one rule (`clear_place`): what holds anything is moved aside beside it,
// anything else is replaced, and either is told on standard error. Where the data can
// be neither kept nor shared (no folder, a read-only one or one this user may not write
// in, a file system without locks) the app opens without a door; a lock or socket place
// in the way that cannot be made free, or a lock held by something no knock reaches,
// refuses the start, since a second window would lose the first one's saves.
Claim claim_app(const std::optional<std::filesystem::path>& folder, const Knock& knock, OneAppOptions options = {});

// The launcher's startup id of this start (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN),
// with which the running window may take the focus; empty when none or unusable.
std::string launch_startup_id();

}  // namespace omvela::app
