#include "client/src/wifi/record.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace omvela::wifi {

using xpico::xml_escape;

const std::string_view kRecordHeader =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
    "<!-- Automatically generated XML -->\n"
    "<!DOCTYPE configrecord [\n"
    "<!ELEMENT configrecord (configgroup+)>\n"
    "<!ELEMENT configgroup (configitem+)>\n"
    "<!ELEMENT configitem (value+)>\n"
    "<!ELEMENT value (#PCDATA)>\n"
    "<!ATTLIST configrecord version CDATA #IMPLIED>\n"
    "<!ATTLIST configgroup name CDATA #IMPLIED>\n"
    "<!ATTLIST configgroup instance CDATA #IMPLIED>\n"
    "<!ATTLIST configitem name CDATA #IMPLIED>\n"
    "<!ATTLIST configitem instance CDATA #IMPLIED>\n"
    "<!ATTLIST value name CDATA #IMPLIED>\n"
    "]>\n"
    "<configrecord version = \"0.1.0.1\">";

namespace {
constexpr std::string_view kDeleteAll =
    R"(<configgroup name="XML Import Control"><configitem name="Delete WLAN Profiles"><value>Enabled</value></configitem></configgroup>)";
constexpr std::string_view kAdvanced =
    R"(<configitem name="Advanced"><value name="TX Power Maximum">17 dBm</value><value name="Power Management">Disabled</value><value name="PM Interval">1 beacons (100 ms each)</value></configitem>)";

}  // namespace

void push_config_item(std::string& record, std::string_view name, std::string_view value) {
  record += fmt::format(R"(<configitem name="{}"><value>{}</value></configitem>)", name, xml_escape(value));
}

std::string profile_group(const WifiNetwork& n) {
  auto name = xml_escape(n.ssid);
  // An open network carries no passphrase, whatever the caller left in the field.
  auto pass = n.security == Security::None ? std::string() : xml_escape(n.passphrase);
  return fmt::format(
      R"(<configgroup name="WLAN Profile" instance="{0}"><configitem name="Basic"><value name="Network Name">{0}</value><value name="State">Enabled</value></configitem>)"
      R"(<configitem name="Security"><value name="Suite">{1}</value><value name="WEP Key Size">40</value><value name="WEP TX Key Index">1</value><value name="WEP Key 1 Key"></value><value name="WEP Key 2 Key"></value><value name="WEP Key 3 Key"></value><value name="WEP Key 4 Key"></value><value name="WPAx Key Type">Passphrase</value><value name="WPAx Passphrase">{2}</value><value name="WPAx Key"></value><value name="WPAx Encryption">{3}</value></configitem>)"
      "{4}</configgroup>",
      name, suite_text(n.security), pass, encryption_text(n.encryption), kAdvanced);
}

std::string delete_profile_record(std::string_view ssid) {
  return fmt::format(
      R"(<configgroup name="XML Import Control"><configitem name="WLAN Profile delete"><value name="name">{}</value></configitem></configgroup></configrecord>)",
      xml_escape(ssid));
}

std::string guest_visibility_record(bool visible) {
  return fmt::format(
      R"(<configgroup name="Access Point" instance="ap0"><configitem name="Guest"><value>{}</value></configitem></configgroup></configrecord>)",
      visible ? "Enabled" : "Disabled");
}

std::string ap_group(const ApSettings& ap) {
  if (!ap.changes_anything()) return {};
  std::string out = R"(<configgroup name="Access Point" instance="ap0">)";
  if (ap.ssid) push_config_item(out, "SSID", *ap.ssid);
  if (ap.passphrase.kind == ApPassphrase::Kind::Open) push_config_item(out, "Suite", "None");
  if (ap.passphrase.kind == ApPassphrase::Kind::Set) {
    push_config_item(out, "Suite", "WPA2");
    push_config_item(out, "Encryption", "CCMP");
    push_config_item(out, "Passphrase", ap.passphrase.text);
  }
  return out + "</configgroup>";
}

Result<std::string> build_config_record(const std::optional<std::vector<WifiNetwork>>& networks, const ApSettings& ap) {
  std::string body;
  if (networks) {
    if (networks->empty()) return fail(Error::other("give at least one network"));
    if (networks->size() > kMaxNetworks)
      return fail(Error::other(fmt::format("the Wi-Fi module keeps at most {} networks ({} given)", kMaxNetworks, networks->size())));
    for (std::size_t i = 0; i < networks->size(); ++i) {
      const auto& n = (*networks)[i];
      if (auto r = n.check(); !r) return fail(r.error());
      for (std::size_t j = 0; j < i; ++j)
        if ((*networks)[j].ssid == n.ssid) return fail(Error::other(fmt::format("network {} is listed twice", quoted(n.ssid))));
    }
    body += kDeleteAll;
    for (const auto& n : *networks) body += profile_group(n);
  }
  if (auto r = ap.check(); !r) return fail(r.error());
  body += ap_group(ap);
  if (!body.empty()) body += kRecordEnd;
  return body;
}

namespace {

// Every non-empty passphrase value of a record, as written (escaped).
std::vector<std::string> passphrase_values(std::string_view record) {
  std::vector<std::string> out;
  for (std::string_view marker : {std::string_view(R"(<value name="WPAx Passphrase">)"),
                                  std::string_view(R"(<configitem name="Passphrase"><value>)")}) {
    for (auto at = record.find(marker); at != std::string_view::npos; at = record.find(marker, at)) {
      at += marker.size();
      auto end = record.find("</value>", at);
      if (end == std::string_view::npos) break;
      if (end > at) out.emplace_back(record.substr(at, end - at));
      at = end;
    }
  }
  return out;
}

// The five entities `xml_escape` writes, "&amp;" last so nothing is decoded twice.
std::string unescape(std::string value) {
  replace_all(value, "&lt;", "<");
  replace_all(value, "&gt;", ">");
  replace_all(value, "&quot;", "\"");
  replace_all(value, "&apos;", "'");
  replace_all(value, "&amp;", "&");
  return value;
}

}  // namespace

std::vector<std::string> collect_secrets(std::string_view record) {
  std::vector<std::string> out;
  for (auto& value : passphrase_values(record)) {
    out.push_back(value);
    out.push_back(unescape(std::move(value)));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> record_passphrases(std::string_view record) {
  std::vector<std::string> out;
  for (auto& value : passphrase_values(record)) out.push_back(unescape(std::move(value)));
  return out;
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& s : secrets) replace_all(out, s, kRedacted);
  return out;
}

}  // namespace omvela::wifi
