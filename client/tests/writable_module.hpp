#pragma once
// A scripted Wi-Fi module that keeps what the console and the app write to it (its
// access point's visibility and the unit's name) and takes those writes well or badly,
// as real modules do: each answers 200 whatever it made of the write.
#include "client/tests/xpico_fake_module.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string>

namespace omvela::testing {

// How a module takes a write: it makes it; it answers 200 in words that say it did not
// and keeps what it had; it makes it and then refuses every read; it makes it but its
// records lack the item the write changed.
enum class Takes { Yes, No, ReadsRefused, ItemMissing };

// A module that keeps an access point visibility and a unit name, and takes the
// writes to them as `takes` says.
class WritableModule {
 public:
  explicit WritableModule(Takes takes, bool guest = true, std::string sample_xml = "ms")
      : takes_(takes), guest_(guest), sample_xml_(std::move(sample_xml)) {}

  Scripted answer(const SeenRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.method == "POST" && r.target == "/import/config") {
      written_ = true;
      if (takes_ == Takes::No) return ok("<html><body>Import failed: the record was not applied</body></html>");
      guest_ = r.body.find(R"(<configitem name="Guest"><value>Enabled</value>)") != std::string::npos;
      return ok("<html><body>Import successful</body></html>");
    }
    if (r.method == "PUT" && r.target == "/fs/config.xml") {
      written_ = true;
      if (takes_ == Takes::No) return ok("Write failed: file system is read-only");
      // A name without "]]>": the file holds it in one section.
      auto from = r.body.find("<![CDATA[") + 9;
      name_ = r.body.substr(from, r.body.find("]]>", from) - from);
      return ok("ok");
    }
    if (written_ && takes_ == Takes::ReadsRefused) return status(500, "busy");
    const bool missing = written_ && takes_ == Takes::ItemMissing;
    if (r.method == "POST" && r.target == "/export/config") {
      auto guest = fmt::format(R"(<configitem name="Guest"><value>{}</value></configitem>)",
                               guest_ ? "Enabled" : "Disabled");
      return ok(fmt::format(R"(<configrecord><configgroup name="Access Point" instance="ap0">)"
                            R"(<configitem name="SSID"><value>OMVELA-TX</value></configitem>{})"
                            R"(<configitem name="Suite"><value>None</value></configitem></configgroup></configrecord>)",
                            missing ? "" : guest));
    }
    if (r.method == "POST" && r.target == "/export/status") return ok("<statusrecord></statusrecord>");
    if (r.method == "GET" && r.target == "/ajax/fs/config.xml") {
      auto name = missing ? std::string() : fmt::format("<name><![CDATA[{}]]></name>", name_);
      return ok(fmt::format(R"(<?xml version="1.0"?><xml>{}<sample>{}</sample></xml>)", name, sample_xml_));
    }
    return status(404);
  }

 private:
  std::mutex mutex_;
  Takes takes_;
  bool guest_;
  std::string sample_xml_;
  std::string name_ = "Old name";
  bool written_ = false;
};

}  // namespace omvela::testing
