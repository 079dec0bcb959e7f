/*
 * Builds the outcome record of a Wi-Fi plan and writes the page's Wi-Fi, link and updater records
 * as JSON. Texts pass through `text_json` or `text_or_null` on the way, enums become fixed words,
 * and an absent value becomes null, so a record has the same keys whatever it holds.
 */
#include "gui/src/records/payload.hpp"

#include "gui/src/records/json_text.hpp"

namespace omvela::app {

namespace {

// Starts as an array so that an empty list is written as [] and not as null.
Json texts_json(const std::vector<std::string>& texts) {
  Json a = Json::array();
  for (const auto& t : texts) a.push_back(text_json(t));
  return a;
}

}  // namespace

WifiOutcome applied_outcome(std::string id, const wifi::ApplyReport& report) {
  WifiOutcome o;
  o.id = std::move(id);
  o.saved = report.saved;
  o.leaving = report.leaving;
  o.ap_checked = report.ap_checked;
  o.disconnected = report.disconnected;
  o.restart = report.restart.kind;
  using K = wifi::RestartOutcome::Kind;
  // A message that comes with another restart result is not passed on.
  if (report.restart.kind == K::Failed || report.restart.kind == K::Unconfirmed) o.restart_error = report.restart.message;
  return o;
}

// The other fields keep their defaults, so `saved` is null and `restart` reads "notNeeded";
// `error` is what tells this from an applied plan.
WifiOutcome failed_outcome(std::string id, std::string error) {
  WifiOutcome o;
  o.id = std::move(id);
  o.error = std::move(error);
  return o;
}

std::string_view phase_word(UpdatePhase p) {
  switch (p) {
    case UpdatePhase::Idle: return "idle";
    case UpdatePhase::Checking: return "checking";
    case UpdatePhase::Current: return "current";
    case UpdatePhase::Downloading: return "downloading";
    case UpdatePhase::Ready: return "ready";
    case UpdatePhase::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators; without a `default`, a compiler can warn when
  // a new phase has no word.
  return "idle";
}

std::string_view restart_word(wifi::RestartOutcome::Kind k) {
  using K = wifi::RestartOutcome::Kind;
  switch (k) {
    case K::NotNeeded: return "notNeeded";
    case K::Restarted: return "restarted";
    case K::Skipped: return "skipped";
    case K::NeedsManual: return "needsManual";
    case K::Failed: return "failed";
    case K::Unconfirmed: return "unconfirmed";
  }
  return "notNeeded";
}

void to_json(Json& j, const WifiView& v) {
  j = Json::object();
  j["moduleFirmware"] = text_or_null(v.module_firmware);
  j["apSsid"] = text_or_null(v.ap_ssid);
  // A string here, unlike the numeric channel of a scan entry.
  j["apChannel"] = text_or_null(v.ap_channel);
  j["apVisible"] = or_null(v.ap_visible);
  j["apSecured"] = or_null(v.ap_secured);
  j["connectedTo"] = text_or_null(v.connected_to);
  j["saved"] = texts_json(v.saved);
  j["maxSaved"] = v.max_saved;
  j["viaOwnAp"] = v.via_own_ap;
}

void to_json(Json& j, const WifiScanEntry& v) {
  j = Json::object();
  j["ssid"] = text_json(v.ssid);
  j["channel"] = or_null(v.channel);
  j["rssi"] = or_null(v.rssi);
  j["secured"] = v.secured;
}

void to_json(Json& j, const WifiOutcome& v) {
  j = Json::object();
  j["id"] = text_json(v.id);
  j["error"] = text_or_null(v.error);
  // Null when no list was given, [] when the list is there but empty.
  j["saved"] = v.saved ? texts_json(*v.saved) : Json(nullptr);
  j["leaving"] = text_or_null(v.leaving);
  j["apChecked"] = v.ap_checked;
  j["disconnected"] = v.disconnected;
  j["restart"] = restart_word(v.restart);
  j["restartError"] = text_or_null(v.restart_error);
}

void to_json(Json& j, const LinkResult& v) {
  j = Json::object();
  j["id"] = text_json(v.id);
  j["linked"] = v.linked;
}

void to_json(Json& j, const UpdateView& v) {
  j = Json::object();
  j["version"] = text_json(v.version);
  j["managed"] = v.managed;
  // Written as a word, since nlohmann would by default write the bare enum as its number.
  j["phase"] = phase_word(v.phase);
  j["percent"] = v.percent;
  j["target"] = text_or_null(v.target);
  j["ready"] = text_or_null(v.ready);
  j["appliesOnExit"] = v.applies_on_exit;
  j["error"] = text_or_null(v.error);
}

}  // namespace omvela::app
