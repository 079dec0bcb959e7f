// What a simulated module takes in: imported configuration records, the unit-name
// file and the restart that joins a saved network; and the routing of its requests.
#include "client/src/simweb/module.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/xml.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

namespace omvela::sim {

namespace {

bool is_text(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

bool is_element(const pugi::xml_node& n, const char* name) {
  return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
}

// Text nodes are kept as they are, blanks included, so a value or a name reads
// back exactly as it was written. pugixml never loads external entities.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;

// pugixml is lenient about what stands around the root element; a module's reader
// is not, so anything but one element with markup and blanks around it is refused,
// and so is a document nested past any record the module knows.
bool load(pugi::xml_document& doc, std::string_view text, bool allow_doctype) {
  if (!doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8)) return false;
  if (xpico::element_depth(doc) > xpico::kXmlDepthLimit) return false;
  int elements = 0;
  for (auto child : doc.children()) {
    switch (child.type()) {
      case pugi::node_element: ++elements; break;
      case pugi::node_doctype:
        if (!allow_doctype) return false;
        break;
      case pugi::node_pcdata:
        if (!trim_blanks(child.value()).empty()) return false;
        break;
      case pugi::node_cdata: return false;
      default: break;
    }
  }
  return elements == 1;
}

// A value element's text: its leading run of text, CDATA sections counted as
// text, or empty when it starts with something else.
std::string value_text(const pugi::xml_node& value) {
  std::string out;
  for (auto n = value.first_child(); n && is_text(n); n = n.next_sibling()) out += n.value();
  return out;
}

// Every piece of text inside an element, at any depth, joined in document order.
void append_all_text(const pugi::xml_node& element, std::string& out) {
  for (auto n = element.first_child(); n; n = xpico::next_in_document(n, element))
    if (is_text(n)) out += n.value();
}

template <class Pred>
pugi::xml_node first_descendant(const pugi::xml_node& root, Pred pred) {
  return root.find_node(pred);
}

pugi::xml_node item_named(const pugi::xml_node& group, const char* name) {
  return first_descendant(group, [&](const pugi::xml_node& n) {
    auto attr = n.attribute("name");
    return is_element(n, "configitem") && attr && std::strcmp(attr.value(), name) == 0;
  });
}

// The value named `name`, or the first value without a name when `name` is null.
std::optional<std::string> item_value(const pugi::xml_node& item, const char* name) {
  if (!item) return std::nullopt;
  auto v = first_descendant(item, [&](const pugi::xml_node& n) {
    if (!is_element(n, "value")) return false;
    auto attr = n.attribute("name");
    return name ? attr && std::strcmp(attr.value(), name) == 0 : !attr;
  });
  if (!v) return std::nullopt;
  return value_text(v);
}

void import_control(SimModule& module, const pugi::xml_node& group) {
  if (item_value(item_named(group, "Delete WLAN Profiles"), nullptr) == "Enabled") module.profiles.clear();
  if (auto gone = item_value(item_named(group, "WLAN Profile delete"), "name")) {
    std::erase_if(module.profiles, [&](const SimProfile& p) { return p.instance == *gone; });
  }
}

void import_profile(SimModule& module, const pugi::xml_node& group) {
  auto instance = group.attribute("instance");
  if (!instance) return;
  SimProfile profile{instance.value(), {}, {}, {}};
  profile.network_name = item_value(item_named(group, "Basic"), "Network Name").value_or(profile.instance);
  profile.suite = item_value(item_named(group, "Security"), "Suite").value_or("None");
  profile.encryption = item_value(item_named(group, "Security"), "WPAx Encryption").value_or("");
  auto same = std::ranges::find(module.profiles, profile.instance, &SimProfile::instance);
  if (same != module.profiles.end())
    *same = std::move(profile);
  else if (module.profiles.size() < kMaxProfiles)
    module.profiles.push_back(std::move(profile));
}

void import_access_point(SimModule& module, const pugi::xml_node& group) {
  for (auto item : group.select_nodes(".//configitem")) {
    auto attr = item.node().attribute("name");
    if (!attr) continue;
    std::string_view name = attr.value();
    auto value = item_value(item.node(), nullptr).value_or("");
    if (name == "SSID")
      module.ap_ssid = std::move(value);
    else if (name == "Guest")
      module.ap_guest = value == "Enabled";
    else if (name == "Suite")
      module.ap_suite = std::move(value);
    else if (name == "Passphrase")
      module.ap_passphrase = std::move(value);
  }
}

void collect_groups(const pugi::xml_node& node, std::vector<pugi::xml_node>& out) {
  for (auto n : node.children()) {
    if (n.type() != pugi::node_element) continue;
    if (is_element(n, "configgroup")) out.push_back(n);
    collect_groups(n, out);
  }
}

}  // namespace

void import_module_config(SimModule& module, std::string_view body) {
  constexpr std::string_view open = "<?xml", close = "</configrecord>";
  auto start = body.find(open);
  auto last = body.rfind(close);
  if (start == std::string_view::npos || last == std::string_view::npos || last < start) return;
  pugi::xml_document doc;
  if (!load(doc, body.substr(start, last + close.size() - start), true)) return;

  std::vector<pugi::xml_node> groups;
  collect_groups(doc, groups);
  for (const auto& group : groups) {
    auto name = group.attribute("name");
    if (!name) continue;
    std::string_view kind = name.value();
    if (kind == "XML Import Control")
      import_control(module, group);
    else if (kind == "WLAN Profile")
      import_profile(module, group);
    else if (kind == "Access Point")
      import_access_point(module, group);
  }
}

void write_unit_name_file(SimModule& module, std::string_view body) {
  pugi::xml_document doc;
  if (!load(doc, trim_blanks(body), false)) return;
  if (auto name = first_descendant(doc, [](const pugi::xml_node& n) { return is_element(n, "name"); })) {
    module.name.clear();
    append_all_text(name, module.name);
  }
  if (auto sample = first_descendant(doc, [](const pugi::xml_node& n) { return is_element(n, "sample"); })) {
    module.sample.clear();
    append_all_text(sample, module.sample);
  }
}

void reconnect_module(SimModule& module) {
  module.connected.reset();
  for (const auto& p : module.profiles) {
    auto hit = std::ranges::find(kSampleNetworks, std::string_view(p.network_name), &SampleNetwork::ssid);
    if (hit != kSampleNetworks.end()) {
      module.connected = static_cast<std::size_t>(hit - kSampleNetworks.begin());
      return;
    }
  }
}

std::optional<std::string> route_module_request(SimModule& module, std::string_view method, std::string_view path,
                                                std::string_view body) {
  if (method == "POST") {
    if (path == "/") return "<html></html>";
    if (path == "/reboot") {
      reconnect_module(module);
      return "<html><body>Please wait while the device reboots</body></html>";
    }
    if (path == "/export/status") return module_status_xml(module.connected, requested_groups(body));
    if (path == "/export/config") return module_config_xml(module, requested_groups(body));
    if (path == "/import/config") {
      import_module_config(module, body);
      return "<html><body>Import successful</body></html>";
    }
  } else if (method == "GET") {
    if (path == "/ajax/fs/config.xml") return unit_name_file(module);
    if (path == "/ajax/quickconnect/results") return scan_results_xml();
  } else if (method == "PUT" && path == "/fs/config.xml") {
    write_unit_name_file(module, body);
    return "ok";
  }
  return std::nullopt;
}

}  // namespace omvela::sim
