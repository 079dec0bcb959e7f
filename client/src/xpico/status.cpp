/*
 * The reads post an export form to the module, parse the answer as XML and pass the document to
 * plain functions that pick out named values and do no requests of their own. A failed post or
 * parse travels up as the Result's error, while an item that is merely absent becomes an empty
 * optional. One combined read starts four of these reads together and merges their outcomes into a
 * single status. The functions at the end interpret values already read, so they can be called at
 * any time without the module.
 */
#include "client/src/xpico/status.hpp"

#include "client/src/xpico/request.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/xpico/suite.hpp"
#include "client/src/xpico/xml.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace omvela::xpico {

namespace asio = boost::asio;

namespace {
// The client is held by reference and the path and form as views across the wait, so they must
// outlive it. The callers here pass literals and constants and await at once.
asio::awaitable<Result<pugi::xml_document>> export_doc(const XpicoClient& client, std::string_view path,
                                                       std::string_view form) {
  auto text = co_await post_form(client, path, form);
  if (!text) co_return fail(text.error());
  // The filter goes along because a parse error quotes the opening of the answer, which may repeat
  // a passphrase.
  co_return parse_module_xml(*text, client.secrets());
}
}  // namespace

WlanStatus wlan_status_from(const pugi::xml_document& doc) {
  // `item_value` has already cut each text to 64 characters; the transforms then hold the name to
  // 32 bytes and the BSSID to 17 characters. They run only on a value that is there, so a missing
  // item stays empty.
  return WlanStatus{item_value(doc, "statusitem", "Connection State"),
                    item_value(doc, "statusitem", "SSID").transform(record_network_name),
                    item_value(doc, "statusitem", "BSSID").transform(record_bssid)};
}

ApConfig ap_config_from(const pugi::xml_document& doc) {
  ApConfig ap;
  ap.ssid = item_value(doc, "configitem", "SSID").transform(record_network_name);
  // Three outcomes: no such item leaves `guest` empty, "Enabled" in any letter case gives true,
  // and any other text, the empty one too, gives false.
  if (auto guest = item_value(doc, "configitem", "Guest")) ap.guest = equals_ascii_nocase(*guest, "enabled");
  ap.suite = item_value(doc, "configitem", "Suite");
  ap.encryption = item_value(doc, "configitem", "Encryption");
  ap.mode = item_value(doc, "configitem", "Mode");
  return ap;
}

std::vector<SavedProfile> saved_profiles_from(const pugi::xml_document& doc) {
  std::vector<SavedProfile> out;
  each_element(doc, [&](const pugi::xml_node& n) {
    if (std::string_view(n.name()) != "configgroup" || std::string_view(n.attribute("name").value()) != "WLAN Profile")
      return;
    auto instance = n.attribute("instance");
    // A group without the attribute has no name to list and is passed over; one whose attribute is
    // there but empty is kept.
    if (!instance) return;
    // Its values are its own items', never another group's.
    out.push_back(SavedProfile{record_network_name(instance.value()), instance.value(), exported_values(n)});
  });
  return out;
}

Exported ap_record_from(const pugi::xml_document& doc) {
  auto group = find_element(doc, [](const pugi::xml_node& e) {
    return std::string_view(e.name()) == "configgroup" && std::string_view(e.attribute("name").value()) == "Access Point";
  });
  return group ? exported_values(group) : Exported{};
}

// Taken by value so that a caller can move its list in and the names are moved on, not copied.
// Empty and repeated names stay.
std::vector<std::string> profile_names(std::vector<SavedProfile> profiles) {
  std::vector<std::string> out;
  for (auto& p : profiles) out.push_back(std::move(p.name));
  return out;
}

std::vector<std::string> saved_networks_from(const pugi::xml_document& doc) {
  return profile_names(saved_profiles_from(doc));
}

asio::awaitable<Result<DeviceStatus>> read_device_status(const XpicoClient& client) {
  auto doc = co_await export_doc(client, "/export/status", kDeviceStatusForm);
  if (!doc) co_return fail(doc.error());
  DeviceStatus out;
  // A missing item is not an error here: the read succeeds and the field stays empty.
  if (auto build = item_value(*doc, "statusitem", "Build Date")) out.firmware = tidy_text(*build);
  out.ap_channel = item_value(*doc, "statusitem", "Channel");
  co_return out;
}

asio::awaitable<Result<WlanStatus>> read_wlan_status(const XpicoClient& client) {
  auto doc = co_await export_doc(client, "/export/status", kWlanStatusForm);
  if (!doc) co_return fail(doc.error());
  co_return wlan_status_from(*doc);
}

asio::awaitable<Result<ApConfig>> read_ap_config(const XpicoClient& client) {
  auto doc = co_await export_doc(client, "/export/config", kApConfigForm);
  if (!doc) co_return fail(doc.error());
  co_return ap_config_from(*doc);
}

asio::awaitable<Result<Exported>> read_ap_record(const XpicoClient& client) {
  // The same form as in `read_ap_config`, but the group's values are kept by item instead of being
  // picked into fields.
  auto doc = co_await export_doc(client, "/export/config", kApConfigForm);
  if (!doc) co_return fail(doc.error());
  co_return ap_record_from(*doc);
}

asio::awaitable<Result<std::vector<std::string>>> read_saved_networks(const XpicoClient& client) {
  auto profiles = co_await read_saved_profiles(client);
  if (!profiles) co_return fail(profiles.error());
  co_return profile_names(std::move(*profiles));
}

asio::awaitable<Result<std::vector<SavedProfile>>> read_saved_profiles(const XpicoClient& client) {
  auto doc = co_await export_doc(client, "/export/config", kSavedNetworksForm);
  if (!doc) co_return fail(doc.error());
  co_return saved_profiles_from(*doc);
}

asio::awaitable<Result<ModuleStatus>> read_status(const XpicoClient& client) {
  using namespace asio::experimental::awaitable_operators;
  // All four are in flight together; none fails by exception, so none cancels the others.
  auto [device, ap, wlan, saved] =
      co_await (read_device_status(client) && read_ap_config(client) && read_wlan_status(client) &&
                read_saved_networks(client));
  // When several reads fail, this order decides which error is reported, not which of them failed
  // first.
  if (!device) co_return fail(device.error());
  if (!ap) co_return fail(ap.error());
  if (!wlan) co_return fail(wlan.error());
  ModuleStatus out;
  // The error is dropped on purpose of the contract above it, so an empty list can mean no saved
  // networks or a failed read.
  if (saved) out.saved = std::move(*saved);
  out.firmware = std::move(device->firmware);
  out.ap_channel = std::move(device->ap_channel);
  out.ap = std::move(*ap);
  out.wlan = std::move(*wlan);
  co_return out;
}

std::string tidy_text(std::string_view text) {
  std::string s(text);
  auto open = s.find('(');
  auto close = s.rfind(')');
  // Cuts from the first "(" to the last ")", so "a (b) c (d) e" ends as "a e" once the blanks are
  // squeezed. Without the order check, a text such as ") x (" would make the length wrap around.
  if (open != std::string::npos && close != std::string::npos && open < close) s.erase(open, close - open + 1);
  return squeeze_space(s);
}

ApSecurity ap_security(const ApConfig& ap) {
  // Unknown is kept for a record without the item; a suite that is present but empty goes on and
  // ends as Secured.
  if (!ap.suite) return ApSecurity::Unknown;
  // Any spelling of no security is open; a suite named in a spelling we do not know (or
  // none at all) is taken as the password it most likely is, as before.
  if (suite_kind(*ap.suite) == SuiteKind::Open) return ApSecurity::Open;
  return ApSecurity::Secured;
}

// The view points into `status`, which must outlive it.
std::optional<std::string_view> connected_ssid(const ModuleStatus& status) {
  const auto& w = status.wlan;
  if (!w.ssid || w.ssid->empty()) return std::nullopt;
  // The search is for the longer word because "connected" is also found inside "Disconnected". A
  // missing state, or one without that word, leaves the SSID to decide.
  if (w.state && ascii_lower(*w.state).find("disconnected") != std::string::npos) return std::nullopt;
  return std::string_view(*w.ssid);
}

}  // namespace omvela::xpico
