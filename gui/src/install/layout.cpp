/*
 * Creates and reads the on-disk install that Layout describes. install_version drives the rest in
 * a fixed order: the record, the version's folder, the `current` link, then the desktop entry and
 * icon. Folder, link and files are each built under a temporary name in the same directory and
 * renamed into place, so a reader does not meet a half-made one under its final name.
 * managed_version and current_version go the other way and derive a version from paths on disk. No
 * state is kept in memory between calls; the file system is all they share.
 */
#include "gui/src/install/layout.hpp"

#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/env.hpp"
#include "gui/src/install/record.hpp"
#include "gui/src/updater/update_log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>

namespace omvela::install {

namespace {

std::string error_text(const std::error_code& ec) { return ec.message(); }

// A name for a temporary beside the final one that no other process picks.
fs::path temporary_beside(const fs::path& file) {
  // Staying in the same folder keeps the later rename within one file system, where it is a single
  // step. For versions/1.2.0 and process 4711 this gives versions/.1.2.0.tmp-4711.
  return file.parent_path() / fmt::format(".{}.tmp-{}", file.filename().string(), ::getpid());
}

constexpr std::string_view kIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<rect width="64" height="64" rx="14" fill="#1d2733"/>
<circle cx="32" cy="36" r="6" fill="#4cc38a"/>
<path d="M18 26a20 20 0 0 1 28 0M12 19a29 29 0 0 1 40 0" stroke="#4cc38a" stroke-width="4" fill="none" stroke-linecap="round"/>
</svg>
)";

}  // namespace

Layout Layout::under(const fs::path& data_folder) { return Layout{data_folder, data_folder / "omvela"}; }

std::optional<Layout> Layout::for_user() {
  auto data = user_data_home();
  if (!data) return std::nullopt;
  return under(*data);
}

// Both paths are resolved through their links before they are compared, so a copy started as
// current/omvela is seen as versions/1.2.0/omvela and yields "1.2.0". Either path failing to
// resolve gives nothing.
std::optional<std::string> managed_version(const Layout& layout, const fs::path& executable) {
  std::error_code ec;
  auto exe = fs::canonical(executable, ec);
  if (ec) return std::nullopt;
  auto versions = fs::canonical(layout.versions(), ec);
  if (ec || exe.filename() != "omvela" || exe.parent_path().parent_path() != versions) return std::nullopt;
  auto version = exe.parent_path().filename().string();
  // Rejects other folders under versions/, such as a staging folder, whose name starts with a dot.
  if (!parse_version(version)) return std::nullopt;
  return version;
}

std::optional<std::string> current_version(const Layout& layout) {
  std::error_code ec;
  // Reads the link's text without following it, so the answer does not show that the version's
  // folder exists. Only the relative form that switch_current writes, versions/<version>, is
  // accepted.
  auto target = fs::read_symlink(layout.current_link(), ec);
  if (ec) return std::nullopt;
  auto version = target.filename().string();
  if (target.parent_path() != "versions" || !parse_version(version)) return std::nullopt;
  return version;
}

Checked<void> place_version(const Layout& layout, std::string_view version, const fs::path& source) {
  // The version becomes a folder name below, so anything but digits and dots, such as "../x", must
  // be turned away first.
  if (!parse_version(version)) return std::unexpected(fmt::format("\"{}\" is not a version", version));
  std::error_code ec;
  auto dir = layout.version_dir(version);
  if (fs::exists(dir / "omvela", ec)) return {};
  fs::create_directories(layout.versions(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", layout.versions().string(), error_text(ec)));
  auto staging = temporary_beside(dir);
  // Clears what an earlier process with the same id may have left. An error here is overwritten by
  // the next call, which reports its own.
  fs::remove_all(staging, ec);
  fs::create_directory(staging, ec);
  // From here on each step runs only while ec is clear, so the first error skips the rest and
  // reaches the cleanup below unchanged.
  if (!ec) fs::copy_file(source, staging / "omvela", fs::copy_options::overwrite_existing, ec);
  if (!ec)
    fs::permissions(staging / "omvela", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec, ec);
  if (!ec) {
    // Flushed before the rename, because place_version keeps an executable it finds under the
    // final name and would not copy it again.
    int fd = ::open((staging / "omvela").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    fs::rename(staging, dir, ec);
  }
  if (ec) {
    // A second error code keeps the cleanup from overwriting ec, which the message still needs.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(fmt::format("cannot put {} in place: {}", version, error_text(ec)));
  }
  return {};
}

// Does not check that the version is well formed or in place, so callers must run place_version
// first.
Checked<void> switch_current(const Layout& layout, std::string_view version) {
  std::error_code ec;
  auto link = layout.current_link();
  auto staging = temporary_beside(link);
  fs::remove(staging, ec);
  // The target is relative to the link's own folder, so the link still holds if the data folder
  // moves, and current_version can compare its parent with "versions".
  fs::create_directory_symlink(fs::path("versions") / std::string(version), staging, ec);
  // rename(2) replaces the old link in one step.
  if (!ec) fs::rename(staging, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    return std::unexpected(fmt::format("cannot switch to {}: {}", version, error_text(ec)));
  }
  return {};
}

Checked<void> write_file_atomically(const fs::path& file, std::string_view content) {
  std::error_code ec;
  // A failure here is not reported by itself; it shows up as the temporary failing to open.
  fs::create_directories(file.parent_path(), ec);
  auto staging = temporary_beside(file);
  {
    auto out = open_file(staging, "wb");
    bool written = out && std::fwrite(content.data(), 1, content.size(), out.get()) == content.size();
    // fclose writes out buffered data, so a full disk may only show here. It stands before `&&
    // written` so that the file is closed even after a short write, and release() keeps the handle
    // from being closed twice.
    if (out) written = std::fclose(out.release()) == 0 && written;
    if (!written) {
      fs::remove(staging, ec);
      return std::unexpected(fmt::format("cannot write {}", file.string()));
    }
  }
  fs::rename(staging, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    return std::unexpected(fmt::format("cannot write {}: {}", file.string(), error_text(ec)));
  }
  return {};
}

// Escapes for two readers in turn: the entry's string rules halve the backslashes, then the Exec
// quoting removes the rest. A `$` is written as `\\$`, read as `\$`, and ends as `$`; one
// backslash needs four. `%` is doubled because Exec gives a single one a meaning of its own.
std::string desktop_exec_argument(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

Checked<void> install_version(const Layout& layout, std::string_view version, const fs::path& source) {
  // Checked before record_install, which would write any text into the record as the version.
  if (!parse_version(version)) return std::unexpected(fmt::format("\"{}\" is not a version", version));
  if (auto ok = record_install(layout, version); !ok) return ok;
  if (auto ok = place_version(layout, version, source); !ok) return ok;
  // Comes after place_version, so `current` never moves to a folder that is still being filled.
  // The desktop entry names the path through `current`, so it stays right when the link moves to
  // another version.
  if (auto ok = switch_current(layout, version); !ok) return ok;
  auto entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Omvela\nComment=Find, monitor and configure OMVELA PRO wireless "
      "audio units\nExec={}\nIcon={}\nTerminal=false\nCategories=AudioVideo;Audio;\n",
      desktop_exec_argument(layout.current_executable()), layout.icon().string());
  if (auto ok = write_file_atomically(layout.desktop_entry(), entry); !ok) return ok;
  return write_file_atomically(layout.icon(), kIcon);
}

void log_line(const Layout& layout, std::string_view message) {
  app::append_log_line(layout.logs() / "update.log", std::chrono::system_clock::now(), message);
}

}  // namespace omvela::install
