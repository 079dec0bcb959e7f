#pragma once
// Every write to a Wi-Fi module, each against the ways a module takes a write (it makes
// it, refuses it, changes nothing, keeps one value otherwise, changes late, cannot be
// read back, drops another network), one row per value a write carries: what the console
// and the app each make of it. A module answers all of them 200 but the refusal, so only
// the read-back tells them apart.
#include "client/tests/record_module.hpp"

#include <string>
#include <utility>
#include <vector>

namespace omvela::testing {

struct WriteCase {
  const char* name;
  Behaviour behaviour;
  std::vector<std::string> saved;  // the module's networks before
  RecordModule::Values ap;         // access point values changed before
  std::vector<std::string> args;   // the console command; "@" stands for the unit
  std::string plan;                // the page's `wifi_apply` plan (JSON); "rename" for `rename_unit`; empty: none
  // Made: the console's lines on standard output ("@" for the unit). Not made: its words,
  // the same on the console and in the app's answer.
  std::string out;
  std::string error;
  bool ap_checked = false;  // the app's outcome, where the plan changes the access point
};

inline std::vector<WriteCase> write_cases() {
  using T = Behaves;
  const std::vector<std::string> home{"Home"};
  const std::vector<std::string> both{"Home", "Office"};
  const RecordModule::Values secured{{"Suite", "WPA2"}, {"Passphrase", "old-ap-pass"}};
  // The passphrase begins with nothing the module's names hold: a name the module keeps
  // ("Office-5G") is a module's word, hidden where it begins as the passphrase does.
  const std::vector<std::string> join{"wifi", "join", "--ssid", "Office", "--passphrase", "desk-pass-42", "--no-reboot", "@"};
  const std::vector<std::string> add{"wifi", "add", "--ssid", "Office", "--passphrase", "desk-pass-42", "--no-reboot", "@"};
  const std::vector<std::string> forget{"wifi", "forget", "--ssid", "Office", "--no-reboot", "@"};
  const std::vector<std::string> ap_set{"wifi", "ap", "--passphrase", "new-ap-pass", "@"};
  const std::vector<std::string> ap_open{"wifi", "ap", "--open", "@"};
  const std::vector<std::string> ap_name{"wifi", "ap", "--ssid", "Stage AP", "@"};
  const std::vector<std::string> name{"name", "@", "New name"};
  const std::vector<std::string> hide{"wifi", "ssid-visible", "@", "off"};
  const std::string join_plan = R"({"networks":[{"ssid":"Office","passphrase":"desk-pass-42"}],"restart":false})";
  const std::string add_plan = R"({"add":{"ssid":"Office","passphrase":"desk-pass-42"},"restart":false})";
  const std::string forget_plan = R"({"forget":"Office","restart":false})";
  const std::string set_plan = R"({"apPassphrase":"new-ap-pass"})";
  const std::string open_plan = R"({"apOpen":true})";
  const std::string name_plan = R"({"apSsid":"Stage AP"})";
  const std::string office_read =
      "@: network \"Office\" (checked: name, network name, state, security and encryption; the password itself cannot "
      "be read back)\n";
  const std::string later = "@: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot @`)\n";
  const std::string set_read =
      "@: access point password set (WPA2) (checked: security and encryption; the password itself cannot be read back)\n";
  const std::string keeps = "the module accepted the change but keeps \"Office\"";
  const std::string ap_keeps = "the module accepted the change but its access point";
  return {
      // The networks: the list, one added, one forgotten.
      {"join, made", {T::Yes}, home, {}, join, join_plan, "@: saved networks \"Office\"\n" + office_read + later, ""},
      {"join, refused", {T::Refuses}, home, {}, join, join_plan, "",
       "saving the networks: HTTP: POST /import/config: 500 Internal Server Error: Import failed: the record was refused"},
      {"join, nothing changed", {T::Nothing}, home, {}, join, join_plan, "",
       "the module accepted the change but does not list \"Office\""},
      {"join, another network name", {T::Otherwise, "Basic/Network Name", "Office-5G"}, home, {}, join, join_plan, "",
       keeps + " with network name \"Office-5G\""},
      {"join, disabled", {T::Otherwise, "Basic/State", "Disabled"}, home, {}, join, join_plan, "",
       keeps + " with state \"Disabled\""},
      {"join, a weaker suite", {T::Otherwise, "Security/Suite", "WEP"}, home, {}, join, join_plan, "",
       keeps + " with security \"WEP\""},
      {"join, a spelling of open", {T::Otherwise, "Security/Suite", "Unsecured"}, home, {}, join, join_plan, "",
       keeps + " as an open network"},
      {"join, the suite in the module's own words", {T::Otherwise, "Security/Suite", "WPA2-Personal"}, home, {}, join,
       join_plan, "@: saved networks \"Office\"\n" + office_read + later, ""},
      {"join, a suite that names nothing known", {T::Otherwise, "Security/Suite", "Enterprise"}, home, {}, join, join_plan,
       "@: saved networks \"Office\"\n@: network \"Office\" (checked: name, network name, state and encryption; not shown "
       "by the module: security; the password itself cannot be read back)\n" + later,
       ""},
      {"join, another encryption", {T::Otherwise, "Security/WPAx Encryption", "TKIP"}, home, {}, join, join_plan, "",
       keeps + " with encryption \"TKIP\""},
      {"join, no password kept", {T::Otherwise, "Security/WPAx Passphrase", ""}, home, {}, join, join_plan, "",
       keeps + " without a password"},
      {"join, changed late", {T::Late}, home, {}, join, join_plan, "",
       "the module accepted the change but does not list \"Office\""},
      {"join, not read back", {T::Unreadable}, home, {}, join, join_plan, "",
       "reading the saved networks back: HTTP: POST /export/config: 500 Internal Server Error: busy"},
      {"add, made", {T::Yes}, home, {}, add, add_plan,
       "@: added \"Office\"; saved networks \"Home\", \"Office\"\n" + office_read + later, ""},
      {"add, another network dropped", {T::DropsOther, "", "Home"}, home, {}, add, add_plan, "",
       "the module accepted the change but no longer lists \"Home\""},
      {"add again, nothing changed", {T::Nothing}, both, {}, add, add_plan,
       "@: added \"Office\"; saved networks \"Home\", \"Office\"\n" + office_read + later, ""},
      {"forget, made", {T::Yes}, both, {}, forget, forget_plan, "@: forgot \"Office\"; saved networks \"Home\"\n" + later,
       ""},
      {"forget, nothing changed", {T::Nothing}, both, {}, forget, forget_plan, "",
       "the module accepted the request but still lists \"Office\"; its firmware may not support deleting one network "
       "(use `wifi apply` to rewrite the list)"},
      {"forget, another network dropped", {T::DropsOther, "", "Home"}, both, {}, forget, forget_plan, "",
       "the module accepted the change but no longer lists \"Home\""},
      // The access point: a password set or removed, a new name.
      {"password, made", {T::Yes}, {}, {}, ap_set, set_plan, set_read, ""},
      {"password, refused", {T::Refuses}, {}, {}, ap_set, set_plan, "",
       "changing the access point: HTTP: POST /import/config: 500 Internal Server Error: Import failed: the record was "
       "refused"},
      {"password, nothing changed", {T::Nothing}, {}, {}, ap_set, set_plan, "", ap_keeps + " security is still \"None\""},
      {"password on a secured access point, nothing changed", {T::Nothing}, {}, secured, ap_set, set_plan, set_read, ""},
      {"password, a weaker suite", {T::Otherwise, "Suite", "WEP"}, {}, {}, ap_set, set_plan, "",
       ap_keeps + " security is still \"WEP\""},
      {"password, a spelling of open", {T::Otherwise, "Suite", "Open"}, {}, {}, ap_set, set_plan, "",
       ap_keeps + " security is still \"Open\""},
      {"password, another encryption", {T::Otherwise, "Encryption", "TKIP"}, {}, {}, ap_set, set_plan, "",
       ap_keeps + " encryption is still \"TKIP\""},
      {"password, none kept", {T::Otherwise, "Passphrase", ""}, {}, {}, ap_set, set_plan, "", ap_keeps + " keeps no password"},
      {"password, changed late", {T::Late}, {}, {}, ap_set, set_plan, "", ap_keeps + " security is still \"None\""},
      {"password, not read back", {T::Unreadable}, {}, {}, ap_set, set_plan, "",
       "reading the access point back: HTTP: POST /export/config: 500 Internal Server Error: busy"},
      {"open, made in the module's own words", {T::Otherwise, "Suite", "Unsecured"}, {}, secured, ap_open, open_plan,
       "@: access point open (no password) (checked)\n", "", true},
      {"open, nothing changed", {T::Nothing}, {}, secured, ap_open, open_plan, "", ap_keeps + " security is still \"WPA2\""},
      {"new name, made", {T::Yes}, {}, {}, ap_name, name_plan, "@: access point renamed to \"Stage AP\" (checked)\n", "",
       true},
      {"new name, another kept", {T::Otherwise, "SSID", "Stage"}, {}, {}, ap_name, name_plan, "",
       "the access point is still called \"Stage\""},
      {"new name, nothing changed", {T::Nothing}, {}, {}, ap_name, name_plan, "",
       "the access point is still called \"OMVELA-TX\""},
      // The access point's visibility (the console only).
      {"hidden, made", {T::Yes}, {}, {}, hide, "", "SSID hidden (takes effect after the module restarts: `omvela wifi reboot`)\n",
       ""},
      {"hidden, still visible", {T::Otherwise, "Guest", "Enabled"}, {}, {}, hide, "", "",
       ap_keeps + " is still visible"},
      // The unit's name, and the other value of its file.
      {"name, made", {T::Yes}, {}, {}, name, "rename", "renamed to \"New name\"\n", ""},
      {"name, another kept", {T::Otherwise, "name", "Other"}, {}, {}, name, "rename", "",
       "the Wi-Fi module accepted the new name but keeps \"Other\""},
      {"name, the delay unit changed", {T::Otherwise, "sample", "s"}, {}, {}, name, "rename", "",
       "the Wi-Fi module accepted the new name but its delay unit now reads \"s\""},
      {"name, changed late", {T::Late}, {}, {}, name, "rename", "",
       "the Wi-Fi module accepted the new name but keeps \"Old name\""},
      {"name, not read back", {T::Unreadable}, {}, {}, name, "rename", "",
       "reading the name back from the Wi-Fi module: HTTP: GET /ajax/fs/config.xml: 500 Internal Server Error: busy"},
  };
}

// `text` with every "@" made `unit`.
inline std::string for_unit(std::string text, std::string_view unit) {
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + unit.size())) text.replace(at, 1, unit);
  return text;
}

}  // namespace omvela::testing
