/*
 * Builds the XML bodies that change a module's Wi-Fi settings, and finds the passphrases in such
 * bodies so they can be hidden. Settings first become lists of Written values, which also hold the
 * labels and messages for judging the module's export; config_group turns a list into XML.
 * build_config_record checks the networks and the access point settings before it returns any
 * text. The bodies do not include kRecordHeader, which is a separate constant. collect_secrets
 * supplies redact with its list, and the longest-first order of that list matters.
 */
#include "client/src/wifi/record.hpp"

#include "client/src/lib/text.hpp"
#include "client/src/xpico/xml.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace omvela::wifi {

using xpico::xml_escape;

// Ends with the configrecord element still open, so whatever follows has to close it with
// kRecordEnd.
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
// Stands ahead of the new profiles in build_config_record. Behind them, an import working from top
// to bottom would delete what it had just added.
constexpr std::string_view kDeleteAll =
    R"(<configgroup name="XML Import Control"><configitem name="Delete WLAN Profiles"><value>Enabled</value></configitem></configgroup>)";

using xpico::Judge;
using xpico::Written;

// A value every record of its kind carries alike: written, never compared.
Written fixed(std::string item, std::string name, std::string text) {
  return Written{std::move(item), std::move(name), std::move(text), {}, Judge::Text, {}, {}, {}, {}};
}

// A value that carries the change, held to the module's export as `judge` says.
Written setting(std::string item, std::string name, std::string text, std::string label, Judge judge,
                std::string differs) {
  // The trailing members start empty; profile_values, guest_values and ap_values set differs_open,
  // flag_words or absent afterwards where a value needs them.
  return Written{std::move(item), std::move(name), std::move(text), std::move(label), judge, std::move(differs),
                 {}, {}, {}};
}

}  // namespace

std::string config_group(std::string_view group, std::string_view instance, const std::vector<Written>& values) {
  // The instance may be an SSID and is escaped. The group, item and value names go in as they are,
  // so they must be free of XML special characters.
  std::string out = fmt::format(R"(<configgroup name="{}" instance="{}">)", group, xml_escape(instance));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    // An item opens where its name differs from the value before it and closes where the next one
    // differs. Basic, Basic, Security opens at 0 and 2 and closes at 1 and 2. Values of one item
    // must therefore be neighbours, or the item is written twice.
    if (i == 0 || values[i - 1].item != v.item) out += fmt::format(R"(<configitem name="{}">)", v.item);
    if (v.name.empty()) out += fmt::format("<value>{}</value>", xml_escape(v.text));
    else out += fmt::format(R"(<value name="{}">{}</value>)", v.name, xml_escape(v.text));
    // The size test comes first so that values[i + 1] is not read past the end.
    if (i + 1 == values.size() || values[i + 1].item != v.item) out += "</configitem>";
  }
  return out + "</configgroup>";
}

std::vector<Written> profile_values(const WifiNetwork& n) {
  const bool open = n.security == Security::None;
  // Shared start of the messages below; each setting adds the ending that names what was not
  // changed.
  const auto keeps = fmt::format("the module accepted the change but keeps {}", quoted(n.ssid));
  std::vector<Written> v;
  v.push_back(setting("Basic", "Network Name", n.ssid, "network name", Judge::Text, keeps + " with network name"));
  v.push_back(setting("Basic", "State", "Enabled", "state", Judge::Flag, keeps + " with state"));
  auto suite = setting("Security", "Suite", std::string(suite_text(n.security)), "security", Judge::Suite,
                       keeps + " with security");
  // A second wording beside the general one, for a network that is left open.
  suite.differs_open = keeps + " as an open network";
  v.push_back(std::move(suite));
  // The Security values form one unbroken run between Basic and Advanced, which keeps them in a
  // single configitem.
  v.push_back(fixed("Security", "WEP Key Size", "40"));
  v.push_back(fixed("Security", "WEP TX Key Index", "1"));
  for (const char* key : {"WEP Key 1 Key", "WEP Key 2 Key", "WEP Key 3 Key", "WEP Key 4 Key"}) v.push_back(fixed("Security", key, ""));
  v.push_back(fixed("Security", "WPAx Key Type", "Passphrase"));
  // An open network carries no passphrase, whatever the caller left in the field, and its
  // encryption means nothing to the module.
  v.push_back(setting("Security", "WPAx Passphrase", open ? std::string() : n.passphrase, "password", Judge::Secret,
                      keeps + " without a password"));
  v.push_back(fixed("Security", "WPAx Key", ""));
  // For an open network the label is empty, just as `fixed` leaves it, while the encryption text
  // is still written.
  v.push_back(setting("Security", "WPAx Encryption", std::string(encryption_text(n.encryption)), open ? "" : "encryption",
                      Judge::Words, keeps + " with encryption"));
  v.push_back(fixed("Advanced", "TX Power Maximum", "17 dBm"));
  v.push_back(fixed("Advanced", "Power Management", "Disabled"));
  v.push_back(fixed("Advanced", "PM Interval", "1 beacons (100 ms each)"));
  return v;
}

std::string profile_group(const WifiNetwork& n) { return config_group("WLAN Profile", n.ssid, profile_values(n)); }

std::string delete_profile_record(std::string_view ssid) {
  // The closing configrecord tag is already part of this text, so kRecordEnd must not be added
  // again.
  return fmt::format(
      R"(<configgroup name="XML Import Control"><configitem name="WLAN Profile delete"><value name="name">{}</value></configitem></configgroup></configrecord>)",
      xml_escape(ssid));
}

std::vector<Written> guest_values(bool visible) {
  auto guest = setting("Guest", "", visible ? "Enabled" : "Disabled", "visibility", Judge::Flag,
                       "the module accepted the change but its access point is still");
  // The words follow the order on, off: Enabled is "visible" and Disabled is "hidden".
  guest.flag_words = {{"visible", "hidden"}};
  guest.absent = "could not read the access point visibility back";
  return {std::move(guest)};
}

std::string guest_visibility_record(bool visible) {
  return config_group("Access Point", "ap0", guest_values(visible)) + std::string(kRecordEnd);
}

std::vector<Written> ap_values(const ApSettings& ap) {
  std::vector<Written> v;
  // Without a new name no SSID item is written, so the record does not mention the name at all.
  if (ap.ssid) {
    auto name = setting("SSID", "", *ap.ssid, "name", Judge::Text, "the access point is still called");
    name.absent = R"(the access point is still called "")";
    v.push_back(std::move(name));
  }
  auto suite = [](std::string_view text) {
    auto s = setting("Suite", "", std::string(text), "security", Judge::Suite,
                     "the module accepted the change but its access point security is still");
    s.absent = "could not read the access point security back";
    return s;
  };
  // Open writes the suite alone; Set writes suite, encryption and passphrase together. A
  // passphrase of some other kind adds nothing here.
  if (ap.passphrase.kind == ApPassphrase::Kind::Open) v.push_back(suite("None"));
  if (ap.passphrase.kind == ApPassphrase::Kind::Set) {
    v.push_back(suite("WPA2"));
    v.push_back(setting("Encryption", "", "CCMP", "encryption", Judge::Words,
                        "the module accepted the change but its access point encryption is still"));
    v.push_back(setting("Passphrase", "", ap.passphrase.text, "password", Judge::Secret,
                        "the module accepted the change but its access point keeps no password"));
  }
  return v;
}

std::string ap_group(const ApSettings& ap) {
  // Without this check, settings that change nothing would produce a group with no items, and
  // build_config_record could not tell that there is nothing to write.
  if (!ap.changes_anything()) return {};
  return config_group("Access Point", "ap0", ap_values(ap));
}

Result<std::string> build_config_record(const std::optional<std::vector<WifiNetwork>>& networks, const ApSettings& ap) {
  std::string body;
  if (networks) {
    // No list means the saved networks stay as they are. An empty list is refused, because it
    // would leave just the delete group in the record.
    if (networks->empty()) return fail(Error::other("give at least one network"));
    if (networks->size() > kMaxNetworks)
      return fail(Error::other(fmt::format("the Wi-Fi module keeps at most {} networks ({} given)", kMaxNetworks, networks->size())));
    for (std::size_t i = 0; i < networks->size(); ++i) {
      const auto& n = (*networks)[i];
      // Each network is checked and compared with those before it, so for A, B, A the error comes
      // at the third entry. The size limit above keeps this pairwise search short.
      if (auto r = n.check(); !r) return fail(r.error());
      for (std::size_t j = 0; j < i; ++j)
        if ((*networks)[j].ssid == n.ssid) return fail(Error::other(fmt::format("network {} is listed twice", quoted(n.ssid))));
    }
    body += kDeleteAll;
    for (const auto& n : *networks) body += profile_group(n);
  }
  // Checked even when no networks are given. On failure the text built so far is discarded.
  if (auto r = ap.check(); !r) return fail(r.error());
  body += ap_group(ap);
  // An empty body stays empty instead of becoming a lone closing tag; callers can take that as
  // nothing to send.
  if (!body.empty()) body += kRecordEnd;
  return body;
}

namespace {

// Every non-empty passphrase value of a record, as written (escaped).
std::vector<std::string> passphrase_values(std::string_view record) {
  // The two markers must match what config_group writes character for character, for the profile
  // and the access point passphrase. A change to its attributes or spacing, or to the item names,
  // would make passphrases go unfound here and so unredacted.
  std::vector<std::string> out;
  for (std::string_view marker : {std::string_view(R"(<value name="WPAx Passphrase">)"),
                                  std::string_view(R"(<configitem name="Passphrase"><value>)")}) {
    for (auto at = record.find(marker); at != std::string_view::npos; at = record.find(marker, at)) {
      at += marker.size();
      auto end = record.find("</value>", at);
      if (end == std::string_view::npos) break;
      // Open networks write an empty passphrase; it is skipped, so redact gets no empty string to
      // search for.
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
  // For example "&amp;lt;" becomes "&lt;" and stays so; with this step first it would end up as
  // "<".
  replace_all(value, "&amp;", "&");
  return value;
}

}  // namespace

std::vector<std::string> collect_secrets(std::string_view record) {
  std::vector<std::string> out;
  for (auto& value : passphrase_values(record)) {
    // Both forms are kept because a record shows the escaped text while other messages may show
    // the plain one. The copy has to come before the move on the next line.
    out.push_back(value);
    out.push_back(unescape(std::move(value)));
  }
  // Longer secrets must be replaced first: with "abcd1234" ahead of "abcd12345678", the tail
  // "5678" would stay readable. The stable sort also keeps the two forms of one value side by side
  // when they are equal, and unique removes only neighbours.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> record_passphrases(std::string_view record) {
  std::vector<std::string> out;
  // Repeated passphrases stay in the list and empty ones are missing, so positions do not match
  // the networks of the record.
  for (auto& value : passphrase_values(record)) out.push_back(unescape(std::move(value)));
  return out;
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  // Replaces in the order given, so the list should come from collect_secrets or be sorted the
  // same way.
  for (const auto& s : secrets) replace_all(out, s, kRedacted);
  return out;
}

}  // namespace omvela::wifi
