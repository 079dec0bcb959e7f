#pragma once
// A scripted Wi-Fi module that keeps whole records, as a module does: every value of
// every "WLAN Profile" group and every "Access Point" item it is sent, and the unit-name
// file, exported as kept (a passphrase as "<Configured>"). Each write is taken as the
// test says, in the ways real modules take writes badly: every one of them but the
// refusal answers 200.
#include "client/src/xpico/xml.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace omvela::testing {

enum class Behaves {
  Yes,         // makes the change
  Refuses,     // answers 500 and changes nothing
  Nothing,     // answers 200 "Import failed" and changes nothing
  Otherwise,   // makes it, but keeps the value `key` as `value` (another network name, WEP...)
  Late,        // makes it only once the next read has been answered
  Unreadable,  // makes it, then refuses every read
  DropsOther,  // makes it, and drops the saved network `value` too
  Cuts,        // makes it and drops the connection unanswered; so every later request
  CutsAfter,   // makes it, answers, and drops every later request
};

struct Behaviour {
  Behaviour(Behaves takes = Behaves::Yes, std::string key = {}, std::string value = {})
      : takes(takes), key(std::move(key)), value(std::move(value)) {}
  Behaves takes;
  std::string key;    // Otherwise: "Basic/Network Name", "Suite", "sample" ...
  std::string value;  // Otherwise: the value kept; DropsOther: the network dropped
};

class RecordModule {
 public:
  using Values = std::vector<std::pair<std::string, std::string>>;  // key ("Item/Value" or "Item") and text
  struct Group {
    std::string instance;
    Values values;
  };
  struct State {
    std::vector<Group> profiles;
    Values ap;
    std::string name = "Old name";
    std::string sample = "ms";
  };

  // The module as it ships, with the saved networks given (each WPA2, as this app
  // writes one) and an open access point.
  explicit RecordModule(Behaviour behaviour, std::vector<std::string> saved = {})
      : behaviour_(std::move(behaviour)) {
    for (auto& n : saved) state_.profiles.push_back(profile(n));
    state_.ap = {{"SSID", "OMVELA-TX"}, {"Guest", "Enabled"}, {"Suite", "None"}, {"Encryption", "CCMP"},
                 {"Passphrase", ""}, {"Mode", "Always Up"}};
  }

  // A profile as a module exports one this app wrote: WPA2, CCMP, a passphrase kept.
  static Group profile(std::string name) {
    return Group{name,
                 {{"Basic/Network Name", name}, {"Basic/State", "Enabled"}, {"Security/Suite", "WPA2"},
                  {"Security/WPAx Passphrase", "secret-kept"}, {"Security/WPAx Encryption", "CCMP"}}};
  }

  // How it answers a restart: as a module that restarts, unless told otherwise.
  void answer_restart(Scripted answer) {
    std::lock_guard lock(mutex_);
    reboot_ = std::move(answer);
  }
  void set_ap(std::string key, std::string text) {
    std::lock_guard lock(mutex_);
    set(state_.ap, key, std::move(text));
  }
  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  // Whether a write came.
  bool written() const {
    std::lock_guard lock(mutex_);
    return writes_ > 0;
  }

  Scripted answer(const SeenRequest& r) {
    std::lock_guard lock(mutex_);
    const bool write = (r.method == "POST" && r.target == "/import/config") || (r.method == "PUT" && r.target == "/fs/config.xml");
    if (write) return take(r);
    if (cut_) return dropped();
    if (r.method == "POST" && r.target == "/reboot") return reboot_;
    if (writes_ > 0 && behaviour_.takes == Behaves::Unreadable) return status(500, "busy");
    const State& shown = late_ ? *late_ : state_;
    Scripted out = read(r, shown);
    if (late_) late_.reset();  // the change shows from the next read on
    return out;
  }

 private:
  static void set(Values& values, const std::string& key, std::string text) {
    auto at = std::ranges::find(values, key, &Values::value_type::first);
    if (at != values.end()) at->second = std::move(text);
    else values.emplace_back(key, std::move(text));
  }

  // The values of each item of a group: "Item/Value" for a named value, "Item" alone for
  // an item's one unnamed value.
  static Values values_of(const pugi::xml_node& group) {
    Values out;
    for (auto item = group.child("configitem"); item; item = item.next_sibling("configitem")) {
      for (auto v = item.child("value"); v; v = v.next_sibling("value")) {
        std::string key = item.attribute("name").value();
        if (*v.attribute("name").value()) key += std::string("/") + v.attribute("name").value();
        out.emplace_back(key, xpico::element_text(v));
      }
    }
    return out;
  }

  static std::string record_of(const std::string& body) {
    auto start = body.find("\r\n\r\n") + 4;
    return body.substr(start, body.rfind("\r\n--") - start);
  }

  Scripted take(const SeenRequest& r) {
    ++writes_;
    const auto takes = behaviour_.takes;
    if (takes == Behaves::Refuses) return status(500, "Import failed: the record was refused");
    if (takes == Behaves::Nothing) return ok("<html><body>Import failed: nothing was changed</body></html>");
    if (takes == Behaves::Late) late_ = state_;
    std::vector<std::size_t> touched;  // profiles this write made
    bool ap = false;
    if (r.target == "/fs/config.xml") {
      auto doc = xpico::parse_module_xml(r.body);
      if (doc) {
        state_.name = xpico::child_text(*doc, "name");
        state_.sample = xpico::child_text(*doc, "sample");
      }
    } else if (auto doc = xpico::parse_module_xml(record_of(r.body))) {
      xpico::each_element(*doc, [&](const pugi::xml_node& g) {
        if (std::string_view(g.name()) != "configgroup") return;
        const std::string_view group = g.attribute("name").value();
        const auto values = values_of(g);
        if (group == "XML Import Control") {
          for (const auto& [key, text] : values) {
            if (key == "Delete WLAN Profiles" && text == "Enabled") state_.profiles.clear();
            if (key == "WLAN Profile delete/name") std::erase_if(state_.profiles, [&](const Group& p) { return p.instance == text; });
          }
        } else if (group == "WLAN Profile") {
          Group made{g.attribute("instance").value(), values};
          auto same = std::ranges::find(state_.profiles, made.instance, &Group::instance);
          if (same != state_.profiles.end()) *same = std::move(made);
          else state_.profiles.push_back(std::move(made));
          touched.push_back(static_cast<std::size_t>(
              std::ranges::find(state_.profiles, std::string(g.attribute("instance").value()), &Group::instance) -
              state_.profiles.begin()));
        } else if (group == "Access Point") {
          ap = true;
          for (const auto& [key, text] : values) set(state_.ap, key, text);
        }
      });
    }
    if (takes == Behaves::Otherwise) {
      if (r.target == "/fs/config.xml") {
        (behaviour_.key == "name" ? state_.name : state_.sample) = behaviour_.value;
      } else if (ap) {
        set(state_.ap, behaviour_.key, behaviour_.value);
      } else {
        for (auto i : touched) set(state_.profiles[i].values, behaviour_.key, behaviour_.value);
      }
    }
    if (takes == Behaves::DropsOther) std::erase_if(state_.profiles, [&](const Group& p) { return p.instance == behaviour_.value; });
    if (takes == Behaves::Cuts && ap) {
      cut_ = true;
      return dropped();
    }
    if (takes == Behaves::CutsAfter && ap) cut_ = true;
    if (r.target == "/fs/config.xml") return ok("ok");
    return ok("<html><body>Import successful</body></html>");
  }

  static bool secret(const std::string& key) { return key == "Passphrase" || key == "Security/WPAx Passphrase"; }

  // A group as a module exports it: the values of one item in one `configitem`.
  static std::string group_xml(std::string_view name, const std::string& instance, const Values& values) {
    std::string out = fmt::format(R"(<configgroup name="{}" instance="{}">)", name, xpico::xml_escape(instance));
    std::string open_item;
    for (const auto& [key, text] : values) {
      const auto slash = key.find('/');
      const std::string item = key.substr(0, slash);
      if (item != open_item) {
        if (!open_item.empty()) out += "</configitem>";
        out += fmt::format(R"(<configitem name="{}">)", item);
        open_item = item;
      }
      const auto shown = secret(key) && !text.empty() ? std::string("&lt;Configured&gt;") : xpico::xml_escape(text);
      if (slash == std::string::npos) out += "<value>" + shown + "</value>";
      else out += fmt::format(R"(<value name="{}">{}</value>)", key.substr(slash + 1), shown);
    }
    if (!open_item.empty()) out += "</configitem>";
    return out + "</configgroup>";
  }

  static Scripted read(const SeenRequest& r, const State& s) {
    if (r.method == "POST" && r.target == "/export/config") {
      std::string out = "<configrecord>";
      if (r.body == "optionalGroupList=WLAN Profile") {
        for (const auto& p : s.profiles) out += group_xml("WLAN Profile", p.instance, p.values);
      } else {
        out += group_xml("Access Point", "ap0", s.ap);
      }
      return ok(out + "</configrecord>");
    }
    if (r.method == "POST" && r.target == "/export/status") return ok("<statusrecord></statusrecord>");
    if (r.method == "GET" && r.target == "/ajax/fs/config.xml") {
      return ok(fmt::format(R"(<?xml version="1.0"?><xml><name><![CDATA[{}]]></name><sample>{}</sample></xml>)", s.name,
                            xpico::xml_escape(s.sample)));
    }
    return status(404);
  }

  mutable std::mutex mutex_;
  Behaviour behaviour_;
  State state_;
  std::optional<State> late_;
  Scripted reboot_ = ok("<html><body>Please wait while the device reboots</body></html>");
  int writes_ = 0;
  bool cut_ = false;
};

}  // namespace omvela::testing
