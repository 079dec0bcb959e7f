// The records a simulated module writes: status and configuration exports, the
// unit-name file and the scan results, built as one line of text like the module's.
#include "client/src/simweb/module.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

namespace omvela::sim {

namespace {

constexpr std::string_view kXmlHead = R"(<?xml version="1.0" standalone="yes"?>)";
// Stands in for a passphrase, so an export tells that one is set without revealing it. Both uses
// pass it through escape_xml_text, which writes it as &lt;Configured&gt;.
constexpr std::string_view kConfigured = "<Configured>";

// Only the value is escaped: `name` goes in raw, so it must be free of markup characters, as the
// literals passed here are.
std::string status_item(std::string_view name, std::string_view value) {
  return fmt::format(R"(<statusitem name="{}"><value>{}</value></statusitem>)", name, escape_xml_text(value));
}

std::string config_item(std::string_view name, std::string_view value) {
  return fmt::format(R"(<configitem name="{}"><value>{}</value></configitem>)", name, escape_xml_text(value));
}

}  // namespace

// Works in one pass over the input, so the "&" of an entity it has just written is not escaped
// again. Input that already holds an entity is taken literally: "&lt;" becomes "&amp;lt;".
std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Cuts the body at "&", takes the first piece that starts with the field name, then cuts its value
// at ";". For example, "optionalGroupList=WLAN:wlan0;Access+Point" gives "WLAN:wlan0" and "Access
// Point".
std::vector<std::string> requested_groups(std::string_view body) {
  constexpr std::string_view field = "optionalGroupList=";
  std::vector<std::string> groups;
  std::optional<std::string_view> list;
  // When no "&" is left, `end` is the body's size and `at` moves one past it, which ends the loop.
  // The list loop below stops the same way.
  for (std::size_t at = 0; at <= body.size();) {
    auto end = body.find('&', at);
    if (end == std::string_view::npos) end = body.size();
    auto piece = body.substr(at, end - at);
    if (piece.starts_with(field)) {
      list = piece.substr(field.size());
      break;
    }
    at = end + 1;
  }
  if (!list) return groups;
  for (std::size_t at = 0; at <= list->size();) {
    auto end = list->find(';', at);
    if (end == std::string_view::npos) end = list->size();
    std::string entry(list->substr(at, end - at));
    for (char& c : entry)
      if (c == '+') c = ' ';
    // Blank entries are dropped, so a list of nothing but ";" comes out empty and selects every
    // group, just like a missing field.
    auto trimmed = trim_blanks(entry);
    if (!trimmed.empty()) groups.emplace_back(trimmed);
    at = end + 1;
  }
  return groups;
}

// An entry without a colon matches the name whatever the instance; one with a colon needs both
// parts to match exactly. For the group WLAN with instance wlan0, "WLAN" and "WLAN:wlan0" match
// but "WLAN:wlan1" does not. Without an `instance`, an entry with a colon never matches.
bool group_requested(const std::vector<std::string>& groups, std::string_view name,
                     std::optional<std::string_view> instance) {
  if (groups.empty()) return true;
  for (std::string_view entry : groups) {
    auto colon = entry.find(':');
    if (colon == std::string_view::npos) {
      if (entry == name) return true;
    } else if (instance && entry.substr(0, colon) == name && entry.substr(colon + 1) == *instance) {
      return true;
    }
  }
  return false;
}

std::string module_status_xml(std::optional<std::size_t> connected, const std::vector<std::string>& groups) {
  // An index outside kSampleNetworks counts as not connected, so `joined` is either null or a
  // valid entry.
  const SampleNetwork* joined = connected && *connected < kSampleNetworks.size() ? &kSampleNetworks[*connected] : nullptr;
  std::string out(kXmlHead);
  out += R"(<statusrecord version="0.1.0.1">)";
  if (group_requested(groups, "Device", std::nullopt)) {
    out += fmt::format(R"(<statusgroup name="Device">{}</statusgroup>)",
                       status_item("Build Date", "Aug 12 2016 (09:30:00)"));
  }
  if (group_requested(groups, "Access Point", "ap0")) {
    // The access point reports the joined network's channel, or 1 when there is none: `connected`
    // = 1 gives channel 11.
    out += fmt::format(R"(<statusgroup name="Access Point" instance="ap0">{}</statusgroup>)",
                       status_item("Channel", std::to_string(joined ? joined->channel : 1)));
  }
  if (group_requested(groups, "WLAN", "wlan0")) {
    out += fmt::format(R"(<statusgroup name="WLAN" instance="wlan0">{}{}{}</statusgroup>)",
                       status_item("Connection State", joined ? "Connected" : "Disconnected"),
                       status_item("SSID", joined ? joined->ssid : ""),
                       status_item("BSSID", joined ? joined->bssid : ""));
  }
  out += "</statusrecord>";
  return out;
}

std::string module_config_xml(const SimModule& module, const std::vector<std::string>& groups) {
  std::string out(kXmlHead);
  out += R"(<configrecord version="0.1.0.1">)";
  if (group_requested(groups, "Access Point", "ap0")) {
    out += fmt::format(R"(<configgroup name="Access Point" instance="ap0">{}{}{}{}{}{}</configgroup>)",
                       config_item("SSID", module.ap_ssid),
                       config_item("Guest", module.ap_guest ? "Enabled" : "Disabled"),
                       config_item("Suite", module.ap_suite), config_item("Encryption", "CCMP"),
                       config_item("Passphrase", module.ap_passphrase.empty() ? "" : kConfigured),
                       config_item("Mode", "Always Up"));
  }
  // Asked once for all profiles and without an instance, so either all of them are written or
  // none.
  if (group_requested(groups, "WLAN Profile", std::nullopt)) {
    for (const auto& p : module.profiles) {
      // SimProfile holds no passphrase, so the suite decides: any suite but "None" reports one as
      // configured. An import that names no suite is stored as "None" and gets an empty value
      // here.
      out += fmt::format(
          R"(<configgroup name="WLAN Profile" instance="{}"><configitem name="Basic"><value name="Network Name">{}</value><value name="State">Enabled</value></configitem><configitem name="Security"><value name="Suite">{}</value><value name="WPAx Passphrase">{}</value><value name="WPAx Encryption">{}</value></configitem></configgroup>)",
          escape_xml_text(p.instance), escape_xml_text(p.network_name), escape_xml_text(p.suite),
          escape_xml_text(p.suite == "None" ? "" : kConfigured), escape_xml_text(p.encryption));
    }
  }
  out += "</configrecord>";
  return out;
}

// The name sits in a CDATA section, where entities are not decoded and "]]>" would end the section
// early, hence cdata_escape rather than escape_xml_text. write_unit_name_file joins all text
// inside the name element, so a name spread over several sections still reads back whole.
std::string unit_name_file(const SimModule& module) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[{}]]></name><sample>{}</sample></xml>)",
                     xpico::cdata_escape(module.name), escape_xml_text(module.sample));
}

// The values go in unescaped, which holds only while the texts in kSampleNetworks contain no
// markup characters. A new entry with "&" or "<" would need escape_xml_text.
std::string scan_results_xml() {
  std::string out = "<results>";
  for (const auto& n : kSampleNetworks) {
    out += fmt::format("<network><ssid>{}</ssid><bssid>{}</bssid><channel>{}</channel><rssi>{} dBm</rssi>"
                       "<flags>{}</flags></network>",
                       n.ssid, n.bssid, n.channel, n.rssi, n.flags);
  }
  out += "</results>";
  return out;
}

}  // namespace omvela::sim
