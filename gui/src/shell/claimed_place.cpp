#include "gui/src/shell/claimed_place.hpp"

#include "client/src/lib/log.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace omvela::app {

namespace {

constexpr std::string_view kTarget = "omvela::shell";

// An entry of this kind, as the messages name it.
std::string_view kind_noun(mode_t kind) {
  switch (kind) {
    case S_IFREG: return "an empty file";
    case S_IFDIR: return "an empty folder";
    case S_IFLNK: return "a link";
    case S_IFIFO: return "a pipe";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFSOCK: return "a socket";
    default: return "something else";
  }
}

// What the place's entry was for the app.
std::string_view role(const ClaimedPlace& place) { return place.kind == S_IFSOCK ? "socket" : "lock file"; }

// Whoever put the entry there looks for it: the log may go unread, so standard error
// says so too.
void tell(const std::string& text) {
  log::warn(kTarget, "{}", text);
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Moves the entry in `place` (a folder when `folder`, else a file), in the folder open
// as `folder_fd`, to the first free name of "<place>.moved-1", "<place>.moved-2", ...
// beside it: the same folder, so the move never leaves its file system and no byte of it
// is copied. A name already taken, by anything, an empty folder included, is never
// replaced. The name it got, or why none.
std::expected<std::string, int> move_aside(int folder_fd, const char* place, bool folder) {
  for (int n = 1; n <= kAsideNames; ++n) {
    const auto name = fmt::format("{}.moved-{}", place, n);
    if (::renameat2(folder_fd, place, folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system that cannot be asked not to replace: the name is first taken by
      // an empty entry of the same kind, made here and only if the name was free, and
      // the move replaces that one. Anything put in it meanwhile stops the move.
      const int made = folder ? ::mkdirat(folder_fd, name.c_str(), 0700)
                              : ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made < 0) {
        if (errno == EEXIST) continue;
        return std::unexpected(errno);
      }
      if (!folder) ::close(made);
      if (::renameat(folder_fd, place, folder_fd, name.c_str()) == 0) return name;
      const int error = errno;
      // Only an entry that is still empty is taken back.
      struct stat left {};
      if (folder) {
        ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
      } else if (::fstatat(folder_fd, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(left.st_mode) &&
                 left.st_size == 0) {
        ::unlinkat(folder_fd, name.c_str(), 0);
      }
      return std::unexpected(error);
    }
    if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<void, std::string> clear_place(int folder_fd, const std::filesystem::path& folder,
                                             const ClaimedPlace& place) {
  const auto shown_path = (folder / place.name).string();
  struct stat entry {};
  if (::fstatat(folder_fd, place.name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return {};
  const mode_t kind = entry.st_mode & S_IFMT;
  if (kind == place.kind) {
    // A socket that cannot be removed is told when the app cannot listen in its place.
    if (kind == S_IFSOCK) ::unlinkat(folder_fd, place.name, 0);
    return {};
  }
  const auto cannot = [&](int error) {
    return std::unexpected(
        fmt::format("cannot replace {}, which is not {}: {}", shown_path, place.noun, std::strerror(error)));
  };
  const auto replaced = [&] {
    tell(fmt::format("{} was {}, not {}; replaced it", shown_path, kind_noun(kind), place.noun));
    return std::expected<void, std::string>{};
  };
  const bool is_folder = kind == S_IFDIR;
  if (!is_folder && !(kind == S_IFREG && entry.st_size > 0)) {
    if (::unlinkat(folder_fd, place.name, 0) == 0) return replaced();
    if (errno == ENOENT) return {};
    return cannot(errno);
  }
  if (is_folder) {
    // Removing a folder only when it is empty is one step, so nothing put in it
    // meanwhile goes with it.
    if (::unlinkat(folder_fd, place.name, AT_REMOVEDIR) == 0) return replaced();
    if (errno == ENOENT) return {};
    if (errno != ENOTEMPTY && errno != EEXIST) return cannot(errno);
  }
  const auto what = is_folder ? "a folder with files in it" : "a file with data in it";
  auto aside = move_aside(folder_fd, place.name, is_folder);
  if (!aside) {
    return std::unexpected(fmt::format("cannot move {} aside, {} where the app's {} belongs: {}", shown_path, what,
                                       role(place), std::strerror(aside.error())));
  }
  tell(fmt::format("{} was {}, not {}; moved it to {}{}", shown_path, what, place.noun, (folder / *aside).string(),
                   is_folder ? " with all it holds" : ""));
  return {};
}

}  // namespace omvela::app
