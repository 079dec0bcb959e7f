#pragma once
// Removing an install: what its record says it made, and nothing else. The page's saved
// data, files the app moved aside and anything else in the folder stay where they are,
// and are named.
#include "gui/src/install/layout.hpp"

#include <vector>

namespace omvela::install {

struct Uninstalled {
  // What the install made and is now gone, relative to the data folder, in the record's
  // order.
  std::vector<fs::path> removed;
  // What the install's folder still holds, by name, sorted; empty when the folder held
  // nothing else and is gone too.
  std::vector<std::string> kept;
};

// Removes what the record of the install in `layout` lists: each entry with all a folder
// of it holds, through the folders' own descriptors, never following a link (a link is
// removed, never what it points to) nor going onto another file system; then the record,
// then each folder the install made that is left empty. Nothing when no copy was ever
// installed there: then nothing is removed. Safe to run again after a run that stopped
// part way, since the record goes last.
Checked<std::optional<Uninstalled>> remove_install(const Layout& layout);

// What an uninstall says: what it removed and where, and what it kept and where.
std::string uninstall_report(const Layout& layout, const std::optional<Uninstalled>& done);

}  // namespace omvela::install
