#include "gui/src/install/record.hpp"

#include "client/src/lib/descriptors.hpp"
#include "gui/src/records/json_depth.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace omvela::install {

namespace {

fs::path relative_to_data(const Layout& layout, const fs::path& path) { return path.lexically_relative(layout.data); }

// A path the record may name: relative, every part a plain name, and either within the
// install's folder or its desktop entry or icon. A record is a file in the user's
// folder; whatever it says, nothing else is ever removed.
bool may_be_made(const Layout& layout, const fs::path& path) {
  if (path.empty() || !path.is_relative()) return false;
  for (const auto& part : path) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  const auto root = relative_to_data(layout, layout.root);
  if (path == relative_to_data(layout, layout.desktop_entry()) || path == relative_to_data(layout, layout.icon())) {
    return true;
  }
  return *path.begin() == root && std::distance(path.begin(), path.end()) > 1;
}

// The folders above `path`, nearest the data folder first.
std::vector<fs::path> folders_above(const fs::path& path) {
  std::vector<fs::path> out;
  fs::path folder;
  for (auto part = path.begin(); std::next(part) != path.end(); ++part) out.push_back(folder /= *part);
  return out;
}

// A folder the record may name: one that holds something it may name.
bool may_be_folder(const Layout& layout, const fs::path& path) {
  for (const auto& made : made_by_every_install(layout)) {
    if (std::ranges::count(folders_above(made), path) > 0) return true;
  }
  return false;
}

template <class T>
void add_new(std::vector<T>& to, const T& item) {
  if (std::ranges::find(to, item) == to.end()) to.push_back(item);
}

// The paths of a record's list, each one it may name; nothing when the list is missing.
std::optional<std::vector<fs::path>> paths_in(const nlohmann::json& record, const char* key,
                                              const std::function<bool(const fs::path&)>& allowed) {
  if (!record.contains(key) || !record[key].is_array()) return std::nullopt;
  std::vector<fs::path> out;
  for (const auto& item : record[key]) {
    if (!item.is_string()) continue;
    fs::path path = item.get<std::string>();
    if (allowed(path)) add_new(out, path);
  }
  return out;
}

}  // namespace

std::vector<fs::path> made_by_every_install(const Layout& layout) {
  std::vector<fs::path> out;
  for (const auto& path : {layout.versions(), layout.current_link(), layout.packages(), layout.logs(),
                           layout.lock_file(), layout.desktop_entry(), layout.icon(), layout.record_file()}) {
    out.push_back(relative_to_data(layout, path));
  }
  return out;
}

Checked<std::optional<InstallRecord>> read_install_record(const Layout& layout) {
  auto text = read_file(layout.record_file());
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory || text.error() == std::errc::not_a_directory) {
      return std::optional<InstallRecord>{};
    }
    return std::unexpected(
        fmt::format("cannot read the install record {}: {}", layout.record_file().string(), text.error().message()));
  }
  InstallRecord out;
  out.made = made_by_every_install(layout);
  out.folders = {relative_to_data(layout, layout.root)};
  if (json_depth_refusal(*text)) return std::optional(std::move(out));
  auto record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) return std::optional(std::move(out));
  if (record.contains("version") && record["version"].is_string()) out.version = record["version"].get<std::string>();
  if (auto made = paths_in(record, "made", [&](const fs::path& p) { return may_be_made(layout, p); })) {
    out.made = std::move(*made);
    // The record goes last, whatever the list says: without it the uninstall could not
    // be run again.
    const auto self = relative_to_data(layout, layout.record_file());
    std::erase(out.made, self);
    out.made.push_back(self);
  }
  if (auto folders = paths_in(record, "folders", [&](const fs::path& p) { return may_be_folder(layout, p); })) {
    out.folders = std::move(*folders);
  }
  return std::optional(std::move(out));
}

Checked<void> record_install(const Layout& layout, std::string_view version) {
  InstallRecord record;
  if (auto earlier = read_install_record(layout); earlier && *earlier) record = std::move(**earlier);
  record.version = version;
  for (const auto& made : made_by_every_install(layout)) {
    add_new(record.made, made);
    // A folder that is not there yet is made for the install.
    for (const auto& folder : folders_above(made)) {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(layout.data / folder, ec))) add_new(record.folders, folder);
    }
  }
  nlohmann::ordered_json json{{"app", "omvela"}, {"version", version}, {"platform", platform_name()}};
  json["made"] = nlohmann::json::array();
  for (const auto& made : record.made) json["made"].push_back(made.generic_string());
  json["folders"] = nlohmann::json::array();
  for (const auto& folder : record.folders) json["folders"].push_back(folder.generic_string());
  return write_file_atomically(layout.record_file(), json.dump(2) + "\n");
}

}  // namespace omvela::install
