#pragma once
// Where a managed copy lives: under the user's data folder, one folder per version
// and a `current` link that names the version that starts. The link is replaced in
// one rename, so a start at any moment sees the old version or the new, never none.
//
//   <data>/omvela/versions/<version>/omvela   the executable of each version
//   <data>/omvela/current -> versions/<v>     the version that starts
//   <data>/omvela/install.json                the install record: what the install made
//   <data>/omvela/packages/                   verified downloads waiting to be applied
//   <data>/omvela/logs/update.log             the updater's log
//   <data>/omvela/apply.lock                  held while a copy applies a release
//   <data>/applications/omvela.desktop, <data>/icons/hicolor/scalable/apps/omvela.svg
#include "gui/src/install/release.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace omvela::install {

namespace fs = std::filesystem;

struct Layout {
  fs::path data;  // the user's data folder
  fs::path root;  // data/omvela

  static Layout under(const fs::path& data_folder);
  // Under user_data_home(); nothing when neither variable gives a folder.
  static std::optional<Layout> for_user();

  fs::path versions() const { return root / "versions"; }
  fs::path version_dir(std::string_view v) const { return versions() / std::string(v); }
  fs::path executable(std::string_view v) const { return version_dir(v) / "omvela"; }
  fs::path current_link() const { return root / "current"; }
  fs::path current_executable() const { return current_link() / "omvela"; }
  fs::path packages() const { return root / "packages"; }
  fs::path package_file(std::string_view v) const { return packages() / ("omvela-" + std::string(v) + ".pkg"); }
  fs::path package_record(std::string_view v) const { return packages() / ("omvela-" + std::string(v) + ".json"); }
  fs::path logs() const { return root / "logs"; }
  fs::path lock_file() const { return root / "apply.lock"; }
  fs::path record_file() const { return root / "install.json"; }
  fs::path desktop_entry() const { return data / "applications" / "omvela.desktop"; }
  fs::path icon() const { return data / "icons" / "hicolor" / "scalable" / "apps" / "omvela.svg"; }
};

// The version a managed copy runs as: its executable is versions/<version>/omvela of
// this layout. Nothing for a copy anywhere else (a build folder, a system package).
std::optional<std::string> managed_version(const Layout& layout, const fs::path& executable);
// The version `current` names, when it names one.
std::optional<std::string> current_version(const Layout& layout);

// Puts `source` in place as the executable of `version` (a new folder, filled and then
// renamed in); an existing folder of that version is kept.
Checked<void> place_version(const Layout& layout, std::string_view version, const fs::path& source);
// Points `current` at `version` in one rename.
Checked<void> switch_current(const Layout& layout, std::string_view version);
// A path as one argument of a desktop entry's Exec line: quoted, with the characters
// the quoting and the entry's own string escapes give meaning to escaped.
std::string desktop_exec_argument(const fs::path& path);
// Installs `version` from the executable `source`: records what the install makes
// first, then puts the version in place, switches `current` to it and writes the desktop
// entry and icon. An install made before is kept in the record.
Checked<void> install_version(const Layout& layout, std::string_view version, const fs::path& source);

// Writes a file whole: a temporary beside it, flushed, then renamed over it.
Checked<void> write_file_atomically(const fs::path& file, std::string_view content);
// Appends a stamped line to the install's update.log; failures are ignored.
void log_line(const Layout& layout, std::string_view message);

}  // namespace omvela::install
