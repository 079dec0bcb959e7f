// One app per user, without a display: the first start holds the lock and answers
// later ones, which end; an app that is closing leaves the lock to the next; a stale
// socket or a folder that allows no lock never stops a start; an odd entry in the
// lock's place never lets a second app open.
#include "gui/src/shell/one_app.hpp"

#include "client/src/lib/log.hpp"
#include "gui/tests/child_process.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace omvela::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using omvela::testing::in_a_child;
using omvela::testing::mount_of_our_own;

class Folder {
 public:
  Folder() {
    std::string name = (fs::temp_directory_path() / "omvela-one-app-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path data() const { return path_ / "omvela"; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A running app's answer is waited for long, as a loaded machine may run its door late;
// a lock nobody gives up is waited for briefly.
const OneAppOptions kQuick{.answer_wait = 10000ms, .lock_wait = 300ms};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A socket bound at `path`, as an app leaves one; the caller closes it.
int bound_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

// The app of `claim` has its window up: it answers later starts.
void window_up(const Claim& claim) {
  ASSERT_TRUE(claim.door);
  claim.door->on_knock([](const Knock&) {});
}

// What a knock asked, as one text: the startup id, and "+demo" when it asked for the demo.
std::string asked(const Knock& knock) { return knock.startup_id + (knock.demo ? "+demo" : ""); }

// The window of a door, up: what each knock it was raised for asked, in order.
class Raises {
 public:
  explicit Raises(AppDoor& door) {
    door.on_knock([this](const Knock& knock) {
      std::lock_guard lock(mutex_);
      asked_.push_back(omvela::app::asked(knock));
    });
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

// Waits (bounded) until the log holds `text`.
bool logged(const log::Capture& capture, std::string_view text) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (capture.contains(text)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return capture.contains(text);
}

TEST(OneApp, ALaterStartAsksTheRunningAppToShowItsWindowAndEnds) {
  log::Capture capture(*log::Filter::parse("omvela::shell=debug"));
  Folder home;
  auto first = claim_app(home.data(), {});
  ASSERT_EQ(first.start, Start::Open);
  ASSERT_TRUE(first.door);
  // A start while the window is still coming up waits for it; what it asked is handed
  // over, and it is answered, once the window listens.
  Claim early;
  std::jthread early_start([&] { early = claim_app(home.data(), {.startup_id = "early", .demo = true}, kQuick); });
  ASSERT_TRUE(logged(capture, "a later start waits for the window"));
  Raises knocks(*first.door);
  early_start.join();
  EXPECT_EQ(early.start, Start::Shown);
  // A launcher's startup id travels along, so the window may take the focus.
  auto second = claim_app(home.data(), {.startup_id = "omvela-42_TIME1234"}, kQuick);
  EXPECT_EQ(second.start, Start::Shown);
  EXPECT_FALSE(second.door);
  EXPECT_EQ(claim_app(home.data(), {}, kQuick).start, Start::Shown);
  EXPECT_EQ(claim_app(home.data(), {.startup_id = "id", .demo = true}, kQuick).start, Start::Shown);
  EXPECT_EQ(knocks.asked(), (std::vector<std::string>{"early+demo", "omvela-42_TIME1234", "", "id+demo"}));
}

// An app that never opens its window (no display, say) tells no later start that its
// window shows: that start waits, then takes the lock over and opens its own window, or
// says why it cannot, as two starts at once on a machine without a display both do.
TEST(OneApp, AStartThatWaitedOnAnAppThatFailedOpensItself) {
  log::Capture capture(*log::Filter::parse("omvela::shell=debug"));
  Folder home;
  auto first = claim_app(home.data(), {});
  ASSERT_TRUE(first.door);
  Claim later;
  std::jthread later_start([&] { later = claim_app(home.data(), {.startup_id = "later"}, kQuick); });
  ASSERT_TRUE(logged(capture, "a later start waits for the window"));
  first.door.reset();  // the first app ends without a window
  later_start.join();
  EXPECT_EQ(later.start, Start::Open) << later.reason;
  window_up(later);
  EXPECT_EQ(claim_app(home.data(), {}, kQuick).start, Start::Shown) << "the new app answers the next start";
}

// Another user's data folder, or the same user's in another home, is another app.
TEST(OneApp, AppsOnOtherDataDoNotMeet) {
  Folder one, two;
  auto a = claim_app(one.data(), {});
  auto b = claim_app(two.data(), {}, kQuick);
  EXPECT_EQ(a.start, Start::Open);
  EXPECT_EQ(b.start, Start::Open);
  EXPECT_TRUE(a.door && b.door);
}

// A window that has closed answers no more; its app holds the lock until it has let go
// of its data, and the waiting start then opens (an update that starts its new version
// while the old one is still ending).
TEST(OneApp, AnAppThatIsClosingLeavesTheLockToTheNextStart) {
  Folder home;
  auto first = claim_app(home.data(), {});
  ASSERT_TRUE(first.door);
  first.door->close();
  std::thread ending([&] {
    std::this_thread::sleep_for(500ms);
    first.door.reset();
  });
  auto next = claim_app(home.data(), {}, {.answer_wait = 10000ms, .lock_wait = 10000ms});
  ending.join();
  EXPECT_EQ(next.start, Start::Open);
  // And it answers the start after it.
  window_up(next);
  EXPECT_EQ(claim_app(home.data(), {}, kQuick).start, Start::Shown);
}

// Closing removes the socket the app made, and nothing that has taken its place since:
// a file or another socket put there while the app ran is left where it is.
TEST(OneApp, ClosingRemovesOnlyTheSocketTheAppMade) {
  {
    Folder home;
    auto app = claim_app(home.data(), {});
    ASSERT_TRUE(app.door);
    const auto place = home.data() / "app.sock";
    ASSERT_TRUE(fs::is_socket(fs::symlink_status(place)));
    app.door->close();
    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
  }
  {
    Folder home;
    auto app = claim_app(home.data(), {});
    ASSERT_TRUE(app.door);
    const auto place = home.data() / "app.sock";
    fs::remove(place);
    std::ofstream(place) << "notes";
    app.door->close();
    EXPECT_EQ(read_text(place), "notes");
  }
  {
    Folder home;
    auto app = claim_app(home.data(), {});
    ASSERT_TRUE(app.door);
    const auto place = home.data() / "app.sock";
    fs::remove(place);
    const int other = bound_socket(place);
    app.door->close();
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(place)));
    ::close(other);
  }
}

// The lock is held. A later start that reaches an app which takes the knock but gives
// no answer (one that hangs) says the app is open and ends rather than open a second
// window; one that reaches none says why it cannot start, and never that an app is
// open. Once the lock is free it takes over.
TEST(OneApp, ALaterStartSaysAnAppIsOpenOnlyWhenItReachedOne) {
  struct Case {
    const char* name;
    std::function<int(const fs::path& socket)> arrange;  // a descriptor to keep open, or -1
    Start want;
    std::string error;  // why no app was reached
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) { return -1; }, Start::Refused, "No such file or directory"},
      {"a folder holding a file",
       [](const fs::path& socket) {
         fs::create_directories(socket);
         std::ofstream(socket / "file") << "x";
         return -1;
       },
       Start::Refused, "Connection refused"},
      {"a file",
       [](const fs::path& socket) {
         std::ofstream(socket) << "x";
         return -1;
       },
       Start::Refused, "Connection refused"},
      {"a socket nobody listens on",
       [](const fs::path& socket) {
         ::close(bound_socket(socket));
         return -1;
       },
       Start::Refused, "Connection refused"},
      {"a socket that takes the knock and never answers",
       [](const fs::path& socket) {
         const int fd = bound_socket(socket);
         EXPECT_EQ(::listen(fd, 8), 0);
         return fd;
       },
       Start::AlreadyOpen, ""},
  };
  const OneAppOptions quick{.answer_wait = 300ms, .lock_wait = 300ms};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder home;
    fs::create_directories(home.data());
    const auto lock = home.data() / "app.lock";
    const auto socket = home.data() / "app.sock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const int kept = c.arrange(socket);
    auto later = claim_app(home.data(), {}, quick);
    EXPECT_EQ(later.start, c.want);
    EXPECT_FALSE(later.door);
    if (c.want == Start::Refused) {
      EXPECT_EQ(later.reason, "another process holds " + lock.string() + ", and no app answers at " + socket.string() +
                                  ": " + c.error);
    }
    ::close(held);
    if (kept >= 0) ::close(kept);
    auto next = claim_app(home.data(), {}, quick);
    EXPECT_EQ(next.start, Start::Open) << next.reason;
    EXPECT_TRUE(next.door);
  }
}

// What a crash leaves (a socket file nobody listens on, a lock file nobody locks) and
// folders where no lock can be taken never stop a start.
TEST(OneApp, NothingLeftBehindOrInTheWayStopsAStart) {
  {
    Folder home;
    fs::create_directories(home.data());
    std::ofstream(home.data() / "app.lock") << "left behind";
    ::close(bound_socket(home.data() / "app.sock"));
    auto first = claim_app(home.data(), {}, kQuick);
    EXPECT_EQ(first.start, Start::Open);
    window_up(first);
    EXPECT_EQ(claim_app(home.data(), {}, kQuick).start, Start::Shown);
  }
  {
    Folder home;
    // The data folder is a file: no lock, but the app opens.
    std::ofstream(home.data()) << "not a folder";
    auto claim = claim_app(home.data(), {}, kQuick);
    EXPECT_EQ(claim.start, Start::Open);
    EXPECT_FALSE(claim.door);
  }
  auto no_home = claim_app(std::nullopt, {}, kQuick);
  EXPECT_EQ(no_home.start, Start::Open);
  EXPECT_FALSE(no_home.door);
}

// Files, folders and links, as a user may keep them in a folder of their own.
void fill_folder(const fs::path& folder, const fs::path& outside) {
  fs::create_directories(folder / "inner" / "deeper");
  std::ofstream(folder / "inner" / "deeper" / "file") << "deep";
  std::ofstream(folder / "file") << "top";
  fs::create_directory_symlink(outside, folder / "inner" / "to-outside");
  fs::create_symlink(outside / "kept", folder / "to-kept");
}

// What stands at `place`, whole, as one text: a file with its text, a link with where it
// points, a folder with all it holds.
std::string describe(const fs::path& place) {
  const auto status = fs::symlink_status(place);
  if (fs::is_symlink(status)) return "link to " + fs::read_symlink(place).string();
  if (fs::is_regular_file(status)) return "file \"" + read_text(place) + "\"";
  if (fs::is_socket(status)) return "socket";
  if (!fs::is_directory(status)) return fs::exists(status) ? "something else" : "nothing";
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator(place)) {
    held.push_back(entry.path().filename().string() + ": " + describe(entry.path()));
  }
  std::ranges::sort(held);
  return fmt::format("folder {{{}}}", fmt::join(held, ", "));
}

// Each entry of `data` whose name begins with `prefix`, described.
std::map<std::string, std::string> entries(const fs::path& data, std::string_view prefix) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(data)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) out[name] = describe(entry.path());
  }
  return out;
}

// From here on, on this thread and the threads it starts, a rename asked never to
// replace a name fails as on a file system that cannot be asked so (NFS of old, some
// FUSE ones). Why it cannot be done here, or nothing.
std::optional<std::string> rename_as_if_never_asked_not_to_replace() {
  constexpr auto flags_offset = offsetof(seccomp_data, args[4]) + (__BYTE_ORDER == __LITTLE_ENDIAN ? 0 : 4);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_offset),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
    return fmt::format("no system call filter: {}", std::strerror(errno));
  }
  return std::nullopt;
}

// Whatever stands in a place the app claims in its data folder (its socket, its lock
// file) and is not of the kind the app makes there gives way to the first start, by one
// rule for both places, and the app it lets open answers the next start. What the app
// itself left is taken as it is: a socket in the socket's place is replaced without a
// word, a file in the lock's place is the lock and keeps what it holds. Anything else
// was put there by someone: a folder with anything in it, or a file with data in it, is
// moved aside beside the place and kept whole, links and all, under a name that nothing
// there before loses, not even an empty folder; whatever holds nothing (an empty file
// or folder, a link, never what it points to, a pipe, a device, a socket in the lock's
// place) is replaced. Either is told, in the log and on standard error. All of it holds
// also on a file system that cannot be asked not to replace a name.
TEST(OneApp, AnEntryInAPlaceTheAppClaimsIsMovedAsideOrReplacedAndTold) {
  enum class Outcome { Taken, Replaced, Moved };
  struct Case {
    const char* name;
    std::function<void(const fs::path& place, const fs::path& outside)> arrange;
    Outcome at_socket;
    Outcome at_lock;
    const char* what;  // as the start tells it
    int moved_to = 0;  // Moved: the N of "<place>.moved-N"
  };
  const auto moved_before = [](const fs::path& place, int n) {
    return fs::path(fmt::format("{}.moved-{}", place.string(), n));
  };
  const auto text = [](const fs::path& place, const fs::path&) { std::ofstream(place) << "someone's notes"; };
  const auto full_folder = [](const fs::path& place, const fs::path& outside) { fill_folder(place, outside); };
  const Case cases[] = {
      {"a file with text", text, Outcome::Moved, Outcome::Taken, "a file with data in it", 1},
      {"a file with text, beside an empty folder moved aside before",
       [&](const fs::path& place, const fs::path& outside) {
         text(place, outside);
         fs::create_directories(moved_before(place, 1));
       },
       Outcome::Moved, Outcome::Taken, "a file with data in it", 2},
      {"an empty file", [](const fs::path& place, const fs::path&) { std::ofstream(place) << ""; }, Outcome::Replaced,
       Outcome::Taken, "an empty file"},
      {"an empty file this user may only read",
       [](const fs::path& place, const fs::path&) {
         std::ofstream(place) << "";
         fs::permissions(place, fs::perms::owner_read);
       },
       Outcome::Replaced, Outcome::Taken, "an empty file"},
      {"a socket an app that ended left", [](const fs::path& place, const fs::path&) { ::close(bound_socket(place)); },
       Outcome::Taken, Outcome::Replaced, "a socket"},
      {"a link to a file with text",
       [](const fs::path& place, const fs::path& outside) { fs::create_symlink(outside / "kept", place); },
       Outcome::Replaced, Outcome::Replaced, "a link"},
      {"a link to nothing",
       [](const fs::path& place, const fs::path& outside) { fs::create_symlink(outside / "nowhere", place); },
       Outcome::Replaced, Outcome::Replaced, "a link"},
      {"a link to a folder elsewhere",
       [](const fs::path& place, const fs::path& outside) { fs::create_directory_symlink(outside, place); },
       Outcome::Replaced, Outcome::Replaced, "a link"},
      {"a pipe", [](const fs::path& place, const fs::path&) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); },
       Outcome::Replaced, Outcome::Replaced, "a pipe"},
      {"a device",
       [](const fs::path& place, const fs::path&) {
         // The kernel's null device, made only where this user may make devices.
         ::mknod(place.c_str(), S_IFCHR | 0600, makedev(1, 3));
       },
       Outcome::Replaced, Outcome::Replaced, "a device"},
      {"an empty folder", [](const fs::path& place, const fs::path&) { fs::create_directories(place); },
       Outcome::Replaced, Outcome::Replaced, "an empty folder"},
      {"a folder holding files, folders and links", full_folder, Outcome::Moved, Outcome::Moved,
       "a folder with files in it", 1},
      {"a folder holding files, beside an empty folder moved aside before",
       [&](const fs::path& place, const fs::path& outside) {
         full_folder(place, outside);
         fs::create_directories(moved_before(place, 1));
       },
       Outcome::Moved, Outcome::Moved, "a folder with files in it", 2},
      {"a folder holding files, beside a folder and a file of the same name moved aside before",
       [&](const fs::path& place, const fs::path& outside) {
         full_folder(place, outside);
         fs::create_directories(moved_before(place, 1));
         std::ofstream(moved_before(place, 1) / "earlier") << "earlier";
         std::ofstream(moved_before(place, 2)) << "earlier";
       },
       Outcome::Moved, Outcome::Moved, "a folder with files in it", 3},
  };
  const auto check = [&](const Case& c, const std::string& place_name) {
    const bool at_socket = place_name == "app.sock";
    const auto outcome = at_socket ? c.at_socket : c.at_lock;
    Folder home;
    fs::create_directories(home.data());
    const auto outside = home.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept") << "someone's file";
    const auto place = home.data() / place_name;
    c.arrange(place, outside);
    if (!fs::exists(fs::symlink_status(place))) {
      std::fprintf(stderr, "not run: %s cannot be made here\n", c.name);
      return;
    }
    const auto was = describe(place);
    const auto earlier = entries(home.data(), place_name + ".moved-");
    const auto outside_was = describe(outside);
    const auto moved = home.data() / fmt::format("{}.moved-{}", place_name, c.moved_to);
    const std::string noun = at_socket ? "a socket" : "a file";
    std::string line;
    if (outcome == Outcome::Replaced) {
      line = fmt::format("{} was {}, not {}; replaced it", place.string(), c.what, noun);
    }
    if (outcome == Outcome::Moved) {
      line = fmt::format("{} was {}, not {}; moved it to {}{}", place.string(), c.what, noun, moved.string(),
                         was.starts_with("folder") ? " with all it holds" : "");
    }
    std::optional<Claim> first;
    {
      log::Capture capture(*log::Filter::parse("warn"));
      ::testing::internal::CaptureStderr();
      first = claim_app(home.data(), {}, kQuick);
      const auto told = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(told, line.empty() ? "" : line + "\n");
      if (!line.empty()) {
        EXPECT_TRUE(capture.contains("WARN omvela::shell: " + line))
            << fmt::format("{}", fmt::join(capture.lines(), "\n"));
      }
    }
    ASSERT_EQ(first->start, Start::Open) << first->reason;
    window_up(*first);
    EXPECT_EQ(claim_app(home.data(), {}, kQuick).start, Start::Shown);
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(home.data() / "app.sock")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.data() / "app.lock")));
    std::set<std::string> expected{"app.lock", "app.sock"};
    for (const auto& [name, what] : earlier) expected.insert(name);
    if (outcome == Outcome::Moved) expected.insert(moved.filename().string());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.data())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(describe(outside), outside_was);
    if (outcome == Outcome::Moved) {
      EXPECT_EQ(describe(moved), was);
    }
    if (outcome == Outcome::Taken && !at_socket) {
      EXPECT_EQ(describe(place), was);
    }
    // What was moved aside before is where it was, as it was.
    for (const auto& [name, what] : earlier) EXPECT_EQ(describe(home.data() / name), what) << name;
  };
  const auto check_all = [&](std::string_view how) {
    for (const auto& c : cases) {
      for (const std::string place : {"app.sock", "app.lock"}) {
        SCOPED_TRACE(fmt::format("{} in the place of {}{}", c.name, place, how));
        check(c, place);
      }
    }
  };
  check_all("");
  std::jthread([&] {
    if (auto cannot = rename_as_if_never_asked_not_to_replace()) {
      std::fprintf(stderr, "not run on a file system that cannot be asked not to replace: %s\n", cannot->c_str());
      return;
    }
    check_all(", on a file system that cannot be asked not to replace");
  }).join();
  struct Full {
    const char* place;
    bool folder;
    const char* reason;
  };
  for (const auto& full : {Full{"app.sock", true, "a folder with files in it where the app's socket belongs"},
                           Full{"app.sock", false, "a file with data in it where the app's socket belongs"},
                           Full{"app.lock", true, "a folder with files in it where the app's lock file belongs"}}) {
    // Every name it could go to is taken: the entry stays where it is, whole, and the
    // start says why it cannot open.
    SCOPED_TRACE(fmt::format("{} in the place of {}", full.folder ? "a folder" : "a file", full.place));
    Folder home;
    fs::create_directories(home.data());
    const auto place = home.data() / full.place;
    if (full.folder) {
      fs::create_directories(place);
      std::ofstream(place / "file") << "top";
    } else {
      std::ofstream(place) << "top";
    }
    const auto was = describe(place);
    for (int n = 1; n <= 1000; ++n) std::ofstream(home.data() / fmt::format("{}.moved-{}", full.place, n)) << n;
    auto claim = claim_app(home.data(), {}, kQuick);
    EXPECT_EQ(claim.start, Start::Refused);
    EXPECT_EQ(claim.reason, "cannot move " + place.string() + " aside, " + full.reason + ": File exists");
    EXPECT_EQ(describe(place), was);
    EXPECT_EQ(read_text(home.data() / fmt::format("{}.moved-1000", full.place)), "1000");
  }
}

// In a mount namespace of its own, mounts a file system inside the folder in the
// socket's place, puts a file on it and starts: "ok", "skip: why" when no namespace or
// mount can be made here, or "fail: what went wrong".
std::string start_over_a_mount(const fs::path& data) {
  const auto mounted = data / "app.sock" / "mounted";
  if (auto cannot = mount_of_our_own(mounted.c_str())) return *cannot;
  std::ofstream(mounted / "file") << "on another file system";
  if (read_text(mounted / "file") != "on another file system") return "skip: cannot write on the tmpfs";
  auto claim = claim_app(data, {}, kQuick);
  if (claim.start != Start::Open) return "fail: the app did not open: " + claim.reason;
  if (read_text(data / "app.sock.moved-1" / "mounted" / "file") != "on another file system") {
    return "fail: the file on the file system mounted in the folder is gone";
  }
  return "ok";
}

// A file system mounted inside a folder in the socket's place loses nothing either: the
// folder is moved aside with the mount in it, and nothing in it is opened.
TEST(OneApp, AFileSystemMountedInAFolderInTheSocketsPlaceLosesNothing) {
  Folder home;
  fs::create_directories(home.data() / "app.sock" / "mounted");
  // The child's mounts and its app end with it.
  const auto verdict = in_a_child([&] { return start_over_a_mount(home.data()); });
  if (verdict.starts_with("skip: ")) GTEST_SKIP() << verdict.substr(6);
  EXPECT_EQ(verdict, "ok");
}

// A data folder this user may not write in keeps no saves, as one on a read-only file
// system does not: the app opens, without checking for another window, says so in the
// log, and leaves the folder as it was. Root writes anywhere, so as root the start is
// made by a child that has become an ordinary user.
TEST(OneApp, AFolderThisUserMayNotWriteInOpensWithoutTheCheck) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> arrange;
  };
  const Case cases[] = {
      {"an empty folder", [](const fs::path&) {}},
      {"a folder with a lock file and a socket an app that ended left",
       [](const fs::path& data) {
         std::ofstream(data / "app.lock") << "";
         ::close(bound_socket(data / "app.sock"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder home;
    fs::create_directories(home.data());
    c.arrange(home.data());
    const auto was = describe(home.data());
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home.data(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // "open, without a door", or what went otherwise.
    const auto verdict = in_a_child([&]() -> std::string {
      if (::geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
          return fmt::format("skip: cannot become an ordinary user: {}", std::strerror(errno));
        }
      }
      const int probe = ::open((home.data() / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (probe >= 0) return "skip: this user writes in a folder of mode 0555";
      log::Capture capture(*log::Filter::parse("warn"));
      auto claim = claim_app(home.data(), {}, kQuick);
      auto out = claim.start == Start::Open ? std::string("open") : "not open: " + claim.reason;
      out += claim.door ? ", with a door" : ", without a door";
      if (!capture.contains("WARN omvela::shell: cannot write in " + home.data().string() +
                            ": Permission denied; opening without checking for another window")) {
        out += fmt::format("; the log says: {}", fmt::join(capture.lines(), " | "));
      }
      return out;
    });
    fs::permissions(home.data(), fs::perms::owner_all);
    if (verdict.starts_with("skip: ")) GTEST_SKIP() << verdict.substr(6);
    EXPECT_EQ(verdict, "open, without a door");
    EXPECT_EQ(describe(home.data()), was);
  }
}

// A later start that waits for a window still coming up knocks again each time its
// answer is late. When the window comes up it is raised once for each start still
// waiting, and not at all for one that has given up and ended: each knock that a start
// left behind is dropped.
TEST(OneApp, TheWindowIsRaisedOnceForEachStartStillWaiting) {
  log::Capture capture(*log::Filter::parse("omvela::shell=debug"));
  Folder home;
  auto first = claim_app(home.data(), {});
  ASSERT_TRUE(first.door);
  const auto knocks_waiting = [&] {
    return std::ranges::count_if(capture.lines(),
                                 [](const std::string& line) { return line.contains("a later start waits"); });
  };
  // A start that gives up on the window and ends.
  auto ended = claim_app(home.data(), {.startup_id = "ended"}, {.answer_wait = 200ms, .lock_wait = 1000ms});
  EXPECT_EQ(ended.start, Start::AlreadyOpen);
  const auto before = knocks_waiting();
  Claim waiting;
  std::jthread later([&] {
    waiting = claim_app(home.data(), {.startup_id = "waiting"}, {.answer_wait = 200ms, .lock_wait = 120000ms});
  });
  // It has knocked again, twice.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       knocks_waiting() < before + 3 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(knocks_waiting(), before + 3);
  Raises raised(*first.door);
  later.join();
  EXPECT_EQ(waiting.start, Start::Shown);
  EXPECT_EQ(raised.asked(), std::vector<std::string>{"waiting"});
}

// Starts that all meet a link in the lock's place at once: one opens, none beside it.
TEST(OneApp, StartsThatReplaceTheLockTogetherOpenOneApp) {
  Folder home;
  fs::create_directories(home.data());
  fs::create_symlink(home.path() / "nowhere", home.data() / "app.lock");
  std::vector<Claim> claims(8);
  {
    std::vector<std::jthread> starts;
    for (auto& claim : claims) starts.emplace_back([&] { claim = claim_app(home.data(), {}, kQuick); });
  }
  EXPECT_EQ(std::ranges::count_if(claims, [](const Claim& c) { return c.start == Start::Open; }), 1);
  EXPECT_EQ(std::ranges::count_if(claims, [](const Claim& c) { return c.door != nullptr; }), 1);
}

// A data folder at a depth whose socket path is too long for a socket address: the
// running app is still reached, at once, and the socket is gone once it has closed.
TEST(OneApp, TheRunningAppIsReachedAtAnyDepthOfItsFolder) {
  Folder home;
  auto deep = home.path();
  while (deep.string().size() < 200) deep /= "a-folder-with-a-long-name";
  const auto data = deep / "omvela";
  ASSERT_GT((data / "app.sock").string().size(), sizeof(sockaddr_un::sun_path));
  auto first = claim_app(data, {});
  ASSERT_EQ(first.start, Start::Open);
  ASSERT_TRUE(first.door);
  std::atomic<int> knocks = 0;
  first.door->on_knock([&](const Knock&) { ++knocks; });
  EXPECT_EQ(claim_app(data, {.startup_id = "id", .demo = true}, kQuick).start, Start::Shown);
  EXPECT_EQ(knocks, 1);
  EXPECT_TRUE(fs::exists(fs::symlink_status(data / "app.sock")));
  first.door->close();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "app.sock")));
}

TEST(OneApp, TheLaunchersStartupIdIsPassedOnOnlyWhenUsable) {
  struct Case {
    const char* desktop;
    const char* activation;
    std::string id;
  };
  const Case cases[] = {
      {"gnome-shell-1234_TIME5678", nullptr, "gnome-shell-1234_TIME5678"},
      {"x11-id", "wayland-token", "wayland-token"},
      {"two words", nullptr, ""},
      {"line\nbreak", "", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    c.desktop ? ::setenv("DESKTOP_STARTUP_ID", c.desktop, 1) : ::unsetenv("DESKTOP_STARTUP_ID");
    c.activation ? ::setenv("XDG_ACTIVATION_TOKEN", c.activation, 1) : ::unsetenv("XDG_ACTIVATION_TOKEN");
    EXPECT_EQ(launch_startup_id(), c.id) << (c.desktop ? c.desktop : "(none)");
  }
  ::unsetenv("DESKTOP_STARTUP_ID");
  ::unsetenv("XDG_ACTIVATION_TOKEN");
}

}  // namespace
}  // namespace omvela::app
