#pragma once
// The entries the app claims in its data folder, its lock file and its socket, and the
// one rule for whatever stands in their place when the app comes to make them. The
// folder is the user's too (the page keeps its data there, and a user may keep files of
// their own), so nothing found there that holds anything is ever lost, and whatever is
// taken away or moved is told where the user sees it.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace omvela::app {

struct ClaimedPlace {
  const char* name;        // the entry's name in the data folder
  mode_t kind;             // the kind of entry the app makes there (S_IFSOCK, S_IFREG)
  std::string_view noun;   // that kind, as the messages name it
};

inline constexpr ClaimedPlace kSocketPlace{"app.sock", S_IFSOCK, "a socket"};
inline constexpr ClaimedPlace kLockPlace{"app.lock", S_IFREG, "a file"};

// How many names beside a place an entry found there may be moved to.
inline constexpr int kAsideNames = 1000;

// Makes room for the app's entry `place` in the folder open as `folder_fd` (shown as
// `folder`). An entry of the app's own kind is what an app that ended left: a socket is
// removed without a word, a lock file is left for the caller to open (another app may
// hold it; the app never writes in it, so nothing in it is lost). Anything else was put
// there by someone:
//   - a folder with anything in it, or a file with data in it, is moved aside to the
//     first free "<name>.moved-N" beside the place, whole, without opening anything in it
//     (a file with data in the lock's place is the lock's own kind, and stays);
//   - anything else (an empty file or folder, a link, never what it points to, a pipe, a
//     device, a socket in the lock's place) is removed;
// and either is told in the log and on standard error, since the log may go unread.
// The reason, when the place cannot be made free.
std::expected<void, std::string> clear_place(int folder_fd, const std::filesystem::path& folder,
                                             const ClaimedPlace& place);

}  // namespace omvela::app
