#pragma once
// The install record, install.json: the version installed and what the install made,
// so that an uninstall removes that and nothing else. The app keeps the page's data in
// the same folder, and a user may keep files of their own there (the app moves a file it
// finds in its socket's place aside, beside it): none of that is the install's. The
// record is written before anything else is made, so an install that stopped part way
// is recorded too, and it is removed last, so an uninstall that stopped part way can be
// run again.
#include "gui/src/install/layout.hpp"

#include <vector>

namespace omvela::install {

struct InstallRecord {
  std::string version;
  // Entries the install made, relative to the data folder, each with all it holds: its
  // versions, `current`, its downloads, its log, its lock, the record itself, the desktop
  // entry and the icon.
  std::vector<fs::path> made;
  // Folders it made to hold them, where others may keep theirs too: removed only once
  // empty.
  std::vector<fs::path> folders;
};

// What every install makes, relative to the data folder; the record last.
std::vector<fs::path> made_by_every_install(const Layout& layout);

// The record of the install in `layout`; nothing when there is none (no copy was ever
// installed there). A record that cannot be read as one, or one written before records
// listed what they made, stands for what every install makes. Entries that are not
// within the install's folder, nor its desktop entry or icon, are never taken from it.
Checked<std::optional<InstallRecord>> read_install_record(const Layout& layout);

// Records an install of `version`, with what it is about to make, before it makes
// anything, kept together with what the record already lists.
Checked<void> record_install(const Layout& layout, std::string_view version);

}  // namespace omvela::install
