#include "gui/src/install/uninstall.hpp"

#include "client/src/lib/text.hpp"
#include "gui/src/install/record.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace omvela::install {

namespace {

// Folders nested deeper than this in an entry of the install stay, and the uninstall
// says so: no install makes more than two.
constexpr int kDeepest = 64;
// How many names the report gives of what was kept.
constexpr std::size_t kNamesShown = 20;

// A path or name from the user's folder, as the report shows it: nothing in it drives
// the terminal or hides.
std::string shown(const fs::path& path) { return escape_invisible(path.string()); }

std::string cannot(const fs::path& path, int error) {
  return fmt::format("cannot remove {}: {}", shown(path), std::strerror(error));
}

// The names in the folder open as `folder_fd`.
std::vector<std::string> names_in(int folder_fd) {
  std::vector<std::string> out;
  const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

// Removes `name` in the folder open as `folder_fd` (`path` in messages), with all a
// folder holds. Each entry is reached through its own folder's descriptor and no link is
// followed, so nothing outside is touched, wherever a link inside points; a file system
// mounted inside is left whole. Why something stays, or nothing.
std::optional<std::string> remove_entry(int folder_fd, const std::string& name, const fs::path& path, int depth) {
  if (::unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
  if (errno != EISDIR && errno != EPERM) return cannot(path, errno);
  const int error = errno;
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return cannot(path, errno == ENOTDIR ? error : errno);
  struct stat outer {}, inner {};
  std::optional<std::string> failed;
  if (::fstat(folder_fd, &outer) != 0 || ::fstat(fd, &inner) != 0 || outer.st_dev != inner.st_dev) {
    failed = fmt::format("cannot remove {}: another file system is mounted there", shown(path));
  } else if (depth >= kDeepest) {
    failed = fmt::format("cannot remove {}: its folders nest more than {} deep", shown(path), kDeepest);
  } else {
    for (const auto& inside : names_in(fd)) {
      auto why = remove_entry(fd, inside, path / inside, depth + 1);
      if (why && !failed) failed = std::move(why);
    }
  }
  ::close(fd);
  if (failed) return failed;
  if (::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return std::nullopt;
  return cannot(path, errno);
}

// Whether `name` is a temporary the install writes beside `entry` before it renames it
// into place (".<entry>.tmp-<process id>"), left by an install that stopped part way.
bool temporary_of(std::string_view name, std::string_view entry) {
  const auto prefix = fmt::format(".{}.tmp-", entry);
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

struct Removal {
  bool removed = false;
  std::optional<std::string> failed;
};

// The folder that holds `made` (relative to the data folder), open, or -1 with errno.
// The install's folder and the folders above the desktop entry and the icon are reached
// as the install reached them, links and all; inside the install's folder no link is
// followed, so nothing outside it is reached through one.
int open_parent(const Layout& layout, const fs::path& made) {
  const auto root = layout.root.lexically_relative(layout.data);
  if (*made.begin() != root) {
    return ::open((layout.data / made.parent_path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  int fd = ::open(layout.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto inner = made.lexically_relative(root).parent_path();
  for (auto part = inner.begin(); fd >= 0 && part != inner.end(); ++part) {
    const int next = ::openat(fd, part->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    fd = next;
    errno = error;
  }
  return fd;
}

// Removes the entry `made` (relative to the data folder) and its temporaries.
Removal remove_made(const Layout& layout, const fs::path& made) {
  const auto parent = layout.data / made.parent_path();
  const int fd = open_parent(layout, made);
  if (fd < 0) {
    // A link where a folder of the install's was is no way in: what it lists is not there.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return {};
    return {false, cannot(parent, errno)};
  }
  const auto name = made.filename().string();
  struct stat entry {};
  Removal out;
  const bool there = ::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  out.failed = remove_entry(fd, name, layout.data / made, 0);
  out.removed = there && !out.failed;
  for (const auto& other : names_in(fd)) {
    if (!temporary_of(other, name)) continue;
    auto why = remove_entry(fd, other, parent / other, 0);
    if (why && !out.failed) out.failed = std::move(why);
  }
  ::close(fd);
  return out;
}

}  // namespace

Checked<std::optional<Uninstalled>> remove_install(const Layout& layout) {
  auto record = read_install_record(layout);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::optional<Uninstalled>{};
  Uninstalled out;
  const auto record_file = layout.record_file().lexically_relative(layout.data);
  auto made = (*record)->made;
  // The record goes last: while anything it lists stays, it stays too.
  std::erase(made, record_file);
  made.push_back(record_file);
  std::optional<std::string> failed;
  for (const auto& entry : made) {
    // What can go goes; the record stays while anything else does.
    if (entry == record_file && failed) break;
    auto removal = remove_made(layout, entry);
    if (removal.removed) out.removed.push_back(entry);
    if (removal.failed && !failed) failed = std::move(removal.failed);
  }
  if (failed) return std::unexpected(*failed);
  // Deepest first, and only an empty folder goes: rmdir(2) removes nothing else, and
  // never what a link points to.
  auto folders = (*record)->folders;
  std::ranges::sort(folders, std::greater<>{}, [](const fs::path& f) { return std::distance(f.begin(), f.end()); });
  for (const auto& folder : folders) ::rmdir((layout.data / folder).c_str());
  std::error_code ec;
  for (fs::directory_iterator it(layout.root, ec), end; !ec && it != end; it.increment(ec)) {
    out.kept.push_back(it->path().filename().string());
  }
  std::ranges::sort(out.kept);
  return std::optional(std::move(out));
}

std::string uninstall_report(const Layout& layout, const std::optional<Uninstalled>& done) {
  const auto root = shown(layout.root);
  if (!done) {
    return fmt::format("Omvela is not installed in {} (there is no {}), so nothing was removed.\n", root,
                       layout.record_file().filename().string());
  }
  const auto root_name = layout.root.lexically_relative(layout.data);
  std::vector<std::string> in_root;
  std::string elsewhere;
  for (const auto& entry : done->removed) {
    if (*entry.begin() == root_name) {
      in_root.push_back(shown(entry.lexically_relative(root_name)));
    } else {
      elsewhere += fmt::format("Removed {}.\n", shown(layout.data / entry));
    }
  }
  auto out = in_root.empty() ? fmt::format("Removed Omvela from {}.\n", root)
                             : fmt::format("Removed Omvela from {}: {}.\n", root, fmt::join(in_root, ", "));
  out += elsewhere;
  if (!done->kept.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < done->kept.size() && i < kNamesShown; ++i) names.push_back(shown(done->kept[i]));
    const auto more = done->kept.size() - names.size();
    out += fmt::format("Kept what the install did not make, in {}: {}{}.\n", root, fmt::join(names, ", "),
                       more ? fmt::format(" and {} more", more) : "");
  }
  return out;
}

}  // namespace omvela::install
