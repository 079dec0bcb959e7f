// Applying Wi-Fi plans to a scripted module that keeps its saved networks and access
// point and reads the imported records, as a module does.
#include "client/src/lib/log.hpp"
#include "client/src/wifi/apply.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/src/xpico/xml.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace omvela::wifi {
namespace {

using namespace std::chrono_literals;
using testing::Scripted;
using testing::SeenRequest;

// One test's script for the module and also its live state: imports change saved, suites and the
// access point fields, so what a later read exports depends on what was imported before. The cases
// fill it with designated initializers, which must follow declaration order, so moving a field can
// stop the tables from compiling.
struct ModuleState {
  // Order counts: the names are exported in this order and the expected reports compare it, so
  // adding "Studio" to the default pair gives Office, Home, Studio.
  std::vector<std::string> saved{"Office", "Home"};
  std::string on = "Office";  // the client link's network; "" for none
  // With no value here or in ap_suite, the export leaves that item out altogether, which is how a
  // test gets a module that cannot tell its security.
  std::optional<std::string> ap_ssid = "Unit-7";
  std::optional<std::string> ap_suite = "WPA2";
  bool deletes_one = true;        // firmware that can delete a single profile
  bool keeps_old = false;         // a list import leaves "Old" behind
  bool wlan_broken = false;       // the client-link status read fails
  bool ap_import_stalls = false;  // the module drops us while taking the access point change
  bool ap_ignored = false;        // accepts access point changes without taking them
  // The suite each saved profile exports, by name; a profile not here exports none. With
  // `exports_suites` an imported profile's suite is kept here; with `keeps_profiles` the
  // module answers the import of a name it has 200 and keeps that name's old profile.
  std::map<std::string, std::string> suites{};
  bool exports_suites = false;
  bool keeps_profiles = false;
  Scripted reboot = testing::ok("Please wait");
};

// Ties a ModuleState to a fake HTTP module: the client's requests reach answer(), imports change
// the state, and reads are built from it. Tests take a client(), run a plan, then look at steps()
// or records() to see what was sent and in which order.
class ScriptedModule {
 public:
  // The handler keeps a pointer to this object, so the object has to stay where it was built; the
  // mutex member already rules out copying and moving it.
  explicit ScriptedModule(ModuleState s) : s_(std::move(s)), m_([this](const SeenRequest& r) { return answer(r); }) {}

  // The module's own waits, as what the scripted module answers may come late; an
  // access point change the module stalls on runs out after a second.
  xpico::XpicoClient client() const {
    xpico::XpicoOptions o;
    // Read without the lock: no import or read changes this flag once the object is built. The
    // short limit is set only for stalling scripts, so a test that waits for the timeout ends
    // after about a second and the others keep the default.
    if (s_.ap_import_stalls) o.import = 1000ms;
    return *xpico::XpicoClient::create(boost::asio::ip::make_address("127.0.0.1"), m_.port(), "admin", "pw", o);
  }
  // What was asked, the login probe left out: "import", "wlan", "saved", "ap", "reboot".
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& r : m_.requests()) {
      // Matching is on the exact body, so the login probe does not show up in the expected lists.
      // A request that matches none of the names below is listed by its target, which is where
      // "/reboot" comes from.
      if (r.body == "optionalGroupList=Device") continue;
      if (r.target == "/import/config") out.push_back("import");
      else if (r.body == "optionalGroupList=WLAN:wlan0") out.push_back("wlan");
      else if (r.body == "optionalGroupList=WLAN Profile") out.push_back("saved");
      else if (r.body == "optionalGroupList=Access Point:ap0") out.push_back("ap");
      else out.push_back(r.target);
    }
    return out;
  }
  // The XML of each import in sending order, with the upload wrapping cut away; tests use it to
  // see which groups travelled together.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& r : m_.requests())
      if (r.target == "/import/config") out.push_back(record_of(r.body));
    return out;
  }

 private:
  // Cuts the record out of a one-part multipart body: from after the blank line that ends the
  // part's headers to the last line starting with "--", the closing boundary. Searching for that
  // from the end keeps a similar line inside the record from cutting it short. The body must hold
  // both marks.
  static std::string record_of(const std::string& body) {
    auto start = body.find("\r\n\r\n") + 4;
    return body.substr(start, body.rfind("\r\n--") - start);
  }

  // The lock is held for the whole answer, import included, so a read sees either all of an import
  // or none of it. import() must not lock again, as std::mutex is not recursive.
  Scripted answer(const SeenRequest& r) {
    std::lock_guard l(mutex_);
    if (r.target == "/reboot") return s_.reboot;
    if (r.target == "/import/config") return import(record_of(r.body));
    std::string out;
    if (r.body == "optionalGroupList=WLAN:wlan0") {
      // Only this read fails; the saved list and the imports still work, so a case can show that
      // the plan goes on without knowing the current network.
      if (s_.wlan_broken) return testing::status(500);
      out = "<statusrecord><statusgroup name=\"WLAN\" instance=\"wlan0\"><statusitem name=\"SSID\"><value>" + xpico::xml_escape(s_.on) +
            "</value></statusitem></statusgroup></statusrecord>";
    } else if (r.body == "optionalGroupList=WLAN Profile") {
      out = "<configrecord>";
      // One group for each saved name. Only a name with an entry in suites gets a Security item,
      // and its passphrase shows as "Configured", never as the text that was imported.
      for (const auto& n : s_.saved) {
        out += "<configgroup name=\"WLAN Profile\" instance=\"" + xpico::xml_escape(n) + "\">";
        if (auto suite = s_.suites.find(n); suite != s_.suites.end())
          out += "<configitem name=\"Security\"><value name=\"Suite\">" + xpico::xml_escape(suite->second) +
                 "</value><value name=\"WPAx Passphrase\">Configured</value></configitem>";
        out += "</configgroup>";
      }
      out += "</configrecord>";
    } else if (r.body == "optionalGroupList=Access Point:ap0") {
      out = "<configrecord><configgroup name=\"Access Point\" instance=\"ap0\">";
      if (s_.ap_ssid) out += "<configitem name=\"SSID\"><value>" + xpico::xml_escape(*s_.ap_ssid) + "</value></configitem>";
      if (s_.ap_suite) out += "<configitem name=\"Suite\"><value>" + *s_.ap_suite + "</value></configitem>";
      out += "</configgroup></configrecord>";
    }
    // A body that matched no group, the login probe among them, gets 200 with an empty answer, so
    // logging in needs no script of its own.
    return testing::ok(out);
  }

  // Applies a record to the state one group at a time, as the walk reaches them. A control group
  // that clears the list must therefore come before the profiles of the new list, or it would wipe
  // what was just added. A record that does not parse changes nothing and gets 400. The caller
  // holds the lock.
  Scripted import(const std::string& record) {
    auto doc = xpico::parse_module_xml(record);
    if (!doc) return testing::status(400, "bad record");
    bool ap_change = false;
    xpico::each_element(*doc, [&](const pugi::xml_node& g) {
      if (std::string_view(g.name()) != "configgroup") return;
      std::string_view group = g.attribute("name").value();
      if (group == "XML Import Control") {
        if (auto all = xpico::item_value(*doc, "configitem", "Delete WLAN Profiles"); all == "Enabled") {
          s_.saved.clear();
          // With keeps_profiles the suites outlive the cleared names, so a name that comes back in
          // the same record still exports its old suite. That is how a rewritten list can end up
          // with an old open profile.
          if (!s_.keeps_profiles) s_.suites.clear();
          // Goes in before the record's own profiles, so importing "A" leaves Old, A, the order
          // the expected error quotes.
          if (s_.keeps_old) s_.saved.push_back("Old");
        }
        // Erasing a name that is not saved changes nothing. With deletes_one off the request is
        // still answered 200, so the client can notice the failure only by reading the list again.
        if (auto one = g.find_child_by_attribute("configitem", "name", "WLAN Profile delete"); one && s_.deletes_one)
          std::erase(s_.saved, xpico::element_text(one));
      } else if (group == "WLAN Profile") {
        std::string name = g.attribute("instance").value();
        // A name already saved keeps its place and is not listed twice: adding "C" to A, B, C, D
        // leaves those four in the same order.
        if (std::find(s_.saved.begin(), s_.saved.end(), name) == s_.saved.end()) s_.saved.push_back(name);
        auto suite = g.find_child_by_attribute("configitem", "name", "Security").find_child_by_attribute("value", "name", "Suite");
        // The imported suite is stored unless the script holds on to an older one: with Office at
        // "None" and keeps_profiles set, importing Office as WPA2 leaves "None". Without
        // exports_suites nothing is stored, so a default module exports no security for what it
        // was given.
        if (s_.exports_suites && !(s_.keeps_profiles && s_.suites.contains(name))) s_.suites[name] = xpico::element_text(suite);
      } else if (group == "Access Point") {
        // Set before the ap_ignored check, so a script can stall on a change whether or not it
        // takes it.
        ap_change = true;
        if (s_.ap_ignored) return;
        // Only the items in the record are changed: a record that carries just a new suite leaves
        // the name as it was.
        if (auto ssid = g.find_child_by_attribute("configitem", "name", "SSID")) s_.ap_ssid = xpico::element_text(ssid);
        if (auto suite = g.find_child_by_attribute("configitem", "name", "Suite")) s_.ap_suite = xpico::element_text(suite);
      }
    });
    // Comes after the walk: the state already holds the new values when the answer stalls, so the
    // client sees a timeout for a change that was in fact taken.
    if (ap_change && s_.ap_import_stalls) return testing::stalled();
    return testing::ok("<html>Import succeeded</html>");
  }

  // Guards s_. It and s_ are declared before m_ on purpose: members are built in this order and
  // destroyed in reverse, so the handler in m_ never runs without them.
  std::mutex mutex_;
  ModuleState s_;
  testing::FakeModule m_;
};

// All networks made here share one passphrase, so the cases differ by name only.
WifiNetwork net(const char* ssid) { return WifiNetwork::wpa2(ssid, "password1"); }

TEST(ApplyPlan, Scenarios) {
  using R = RestartOutcome::Kind;
  // One plan against one scripted module. With want set the report is compared, otherwise the
  // error text. Empty steps mean that the requests are not checked, apart from the exception in
  // the loop below.
  struct Case {
    const char* name;
    ModuleState module;
    WifiPlan plan;
    bool via_own_ap = false;
    std::optional<ApplyReport> want;  // else `error`
    std::string error;
    std::vector<std::string> steps;
  };
  // Asks for a restart first and then runs the case's own changes, so a case can still turn the
  // restart off.
  auto plan = [](auto f) {
    WifiPlan p;
    p.restart = true;
    f(p);
    return p;
  };
  // Fills ApplyReport by position, so a change to its field order has to be followed here. The
  // last two fields stay empty and the loop does not compare them.
  auto report = [](std::optional<std::vector<std::string>> saved, std::optional<std::string> leaving, R restart,
                   bool ap_checked = false, bool disconnected = false, std::string message = {}) {
    return ApplyReport{std::move(saved), std::move(leaving), {restart, std::move(message)}, ap_checked, disconnected, {}, {}};
  };
  using V = std::vector<std::string>;
  // The step lists pin the order as well as the requests. Adding a fifth name to A, B, C, D stops
  // after the reads "wlan" and "saved", with no import sent, while adding "C" again goes through
  // because it needs no new place.
  const Case cases[] = {
      // A new passphrase is never read back whole: no module shows one.
      {"access point only", {}, plan([](WifiPlan& p) { p.ap.passphrase = ApPassphrase::set("new-ap-pass"); }), false,
       report(std::nullopt, std::nullopt, R::NotNeeded, false), "", V{"import", "ap"}},
      {"list leaves the current network, then the access point", {},
       plan([](WifiPlan& p) {
         // "Office" is the current network and is not in this list, so the report names it as the
         // one being left. The list is imported and read back before the access point is touched.
         p.networks = {net("Studio"), net("Home")};
         p.ap.ssid = "Unit-8";
       }),
       false, report(V{"Studio", "Home"}, "Office", R::Restarted, true), "", V{"wlan", "import", "saved", "import", "ap", "/reboot"}},
      {"list keeping the current network", {}, plan([](WifiPlan& p) { p.networks = {net("Office")}; }), false,
       report(V{"Office"}, std::nullopt, R::Restarted), "", V{"wlan", "import", "saved", "/reboot"}},
      {"add only", {}, plan([](WifiPlan& p) { p.add = net("Studio"); }), false,
       report(V{"Office", "Home", "Studio"}, std::nullopt, R::Restarted), "", V{"wlan", "saved", "import", "saved", "/reboot"}},
      {"through the own access point no status is read", {}, plan([](WifiPlan& p) { p.networks = {net("Studio")}; }), true,
       report(V{"Studio"}, std::nullopt, R::Restarted), "", V{"import", "saved", "/reboot"}},
      {"forget the current network", {}, plan([](WifiPlan& p) { p.forget = "Office"; }), false,
       report(V{"Home"}, "Office", R::Restarted), "", V{"wlan", "saved", "import", "saved", "saved", "/reboot"}},
      {"forget another network", {}, plan([](WifiPlan& p) { p.forget = "Home"; }), false,
       report(V{"Office"}, std::nullopt, R::Restarted), "", V{"wlan", "saved", "import", "saved", "saved", "/reboot"}},
      {"a broken status read is no failure", {.wlan_broken = true}, plan([](WifiPlan& p) { p.networks = {net("Studio")}; }), false,
       report(V{"Studio"}, std::nullopt, R::Restarted), "", {}},
      {"restart not wanted", {}, plan([](WifiPlan& p) {
         p.add = net("Studio");
         // Runs after the helper has set the flag to true, so this value is the one that counts.
         p.restart = false;
       }),
       false, report(V{"Office", "Home", "Studio"}, std::nullopt, R::Skipped), "", {}},
      {"a failed restart is reported, not fatal", {.reboot = testing::status(500, "busy")},
       plan([](WifiPlan& p) { p.add = net("Home"); }), false,
       report(V{"Office", "Home"}, std::nullopt, R::Failed, false, false, "HTTP: POST /reboot: 500 Internal Server Error: busy"), "", {}},
      {"adding a saved network with four saved", {.saved = {"A", "B", "C", "D"}}, plan([](WifiPlan& p) { p.add = net("C"); }), false,
       report(V{"A", "B", "C", "D"}, std::nullopt, R::Restarted), "", {}},
      {"adding a fifth network", {.saved = {"A", "B", "C", "D"}}, plan([](WifiPlan& p) { p.add = net("E"); }), false,
       std::nullopt, "saving the network: the module already has 4 saved networks (A, B, C, D); forget one first", V{"wlan", "saved"}},
      {"an old network survives the list", {.keeps_old = true}, plan([](WifiPlan& p) { p.networks = {net("A")}; }), false,
       std::nullopt, "the module still lists other networks: \"Old\", \"A\"", {}},
      {"forgetting an unknown network", {}, plan([](WifiPlan& p) { p.forget = "Nope"; }), false, std::nullopt,
       "no saved network is called \"Nope\"", V{"wlan", "saved"}},
      {"firmware that cannot delete one network", {.deletes_one = false}, plan([](WifiPlan& p) { p.forget = "Home"; }), false,
       std::nullopt,
       "the module accepted the request but still lists \"Home\"; its firmware may not support deleting one network (use `wifi apply` to rewrite the list)",
       {}},
      {"new passphrase through the own access point", {.ap_import_stalls = true},
       plan([](WifiPlan& p) {
         // Here the client is connected through the access point whose passphrase changes. The
         // network is imported and read back first, because the second import cuts the link. After
         // that cut neither a read-back nor "/reboot" is sent, and the report says disconnected
         // and that the restart is left to the user.
         p.add = net("Studio");
         p.ap.passphrase = ApPassphrase::set("new-ap-pass");
       }),
       true, report(V{"Office", "Home", "Studio"}, std::nullopt, R::NeedsManual, false, true), "",
       V{"saved", "import", "saved", "ap", "import"}},
      {"new name through the own access point is read back", {}, plan([](WifiPlan& p) {
         p.add = net("Studio");
         // The link is the same as in the case above, but this module answers the import, so the
         // new name can be read back and the restart is sent.
         p.ap.ssid = "Unit-9";
       }),
       true, report(V{"Office", "Home", "Studio"}, std::nullopt, R::Restarted, true), "",
       V{"saved", "import", "saved", "import", "ap", "/reboot"}},
      {"open asked, still secured", {.ap_ignored = true}, plan([](WifiPlan& p) { p.ap.passphrase = ApPassphrase::open(); }), false,
       std::nullopt, "the module accepted the change but its access point security is still \"WPA2\"", {}},
      {"no security item read back", {.ap_suite = std::nullopt, .ap_ignored = true},
       plan([](WifiPlan& p) { p.ap.passphrase = ApPassphrase::open(); }), false, std::nullopt,
       "could not read the access point security back", {}},
      {"name not taken", {.ap_ignored = true}, plan([](WifiPlan& p) { p.ap.ssid = "Unit-9"; }), false, std::nullopt,
       "the access point is still called \"Unit-7\"", {}},
      {"a plan that fails its check sends nothing", {}, plan([](WifiPlan& p) { p.forget = ""; }), false, std::nullopt,
       "say which network to forget", V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own module, since an import changes the state and the recorded requests
    // add up.
    ScriptedModule m(c.module);
    auto got = testing::run(apply_plan(m.client(), c.plan, c.via_own_ap));
    if (c.want) {
      // A failed ASSERT leaves the whole test, so later cases do not run; it has to come before
      // got is read, as there is no report in a failed result.
      ASSERT_TRUE(got) << to_string(got.error());
      EXPECT_EQ(got->saved, c.want->saved);
      EXPECT_EQ(got->leaving, c.want->leaving);
      EXPECT_EQ(got->restart, c.want->restart);
      EXPECT_EQ(got->ap_checked, c.want->ap_checked);
      EXPECT_EQ(got->disconnected, c.want->disconnected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(to_string(got.error()), c.error);
    }
    // An empty list normally means "not checked". The plan that fails its check really expects no
    // request at all, so it is picked out by its error text; that text must stay the same here and
    // in the table.
    if (!c.steps.empty() || (!c.want && c.error == "say which network to forget")) {
      EXPECT_EQ(m.steps(), c.steps);
    }
  }
}

// The import of a profile is answered 200 whatever the module kept: the security each
// written network's profile exports is read back with its name.
TEST(ApplyPlan, TheSecurityKeptIsReadBack) {
  // Open and WPA networks next to the WPA2 ones from net(), so that each kind can be asked for
  // against a module holding another.
  auto open = [](const char* ssid) { return WifiNetwork{ssid, "", Security::None, Encryption::Ccmp}; };
  auto wpa = [](const char* ssid) { return WifiNetwork{ssid, "password1", Security::Wpa, Encryption::Tkip}; };
  // What the module exports before the plan runs. The two maps differ only in Office, the network
  // most cases write.
  const std::map<std::string, std::string> office_open{{"Office", "None"}, {"Home", "WPA2"}};
  const std::map<std::string, std::string> office_wpa2{{"Office", "WPA2"}, {"Home", "WPA2"}};
  // A case sets either add or list, and the two go to different fields of the plan.
  struct Case {
    const char* name;
    ModuleState module;
    std::optional<WifiNetwork> add;
    std::optional<std::vector<WifiNetwork>> list;
    std::string error;  // empty: applied
  };
  // With keeps_profiles the read-back shows the old suite. Office at "None" with WPA2 asked is an
  // error, "wpa2" passes as WPA2, and "WPA2-Personal" passes for a secured network but not for an
  // open one. In the last case Home matches and Office does not, so the error names Office
  // although it is second in the list.
  const Case cases[] = {
      {"WPA2 asked, made", {.suites = office_open, .exports_suites = true}, net("Office"), {}, ""},
      {"WPA2 asked, old open profile kept", {.suites = office_open, .exports_suites = true, .keeps_profiles = true},
       net("Office"), {}, "the module accepted the change but keeps \"Office\" as an open network"},
      {"open asked, made", {.suites = office_wpa2, .exports_suites = true}, open("Office"), {}, ""},
      {"open asked, old secured profile kept", {.suites = office_wpa2, .exports_suites = true, .keeps_profiles = true},
       open("Office"), {}, "the module accepted the change but keeps \"Office\" with security \"WPA2\""},
      {"WPA asked, old WPA2 profile kept", {.suites = office_wpa2, .exports_suites = true, .keeps_profiles = true},
       wpa("Office"), {}, "the module accepted the change but keeps \"Office\" with security \"WPA2\""},
      {"the module's letter case is no difference", {.suites = {{"Office", "wpa2"}}, .keeps_profiles = true},
       net("Office"), {}, ""},
      {"a profile that exports no security is taken on its name", {.keeps_profiles = true}, open("Office"), {}, ""},
      {"a suite spelt the module's own way counts as secured",
       {.suites = {{"Office", "WPA2-Personal"}}, .exports_suites = true, .keeps_profiles = true}, net("Office"), {}, ""},
      {"a suite spelt the module's own way is no open network",
       {.suites = {{"Office", "WPA2-Personal"}}, .exports_suites = true, .keeps_profiles = true}, open("Office"), {},
       "the module accepted the change but keeps \"Office\" with security \"WPA2-Personal\""},
      {"a list, made", {.suites = office_open, .exports_suites = true}, {}, std::vector{net("Office"), open("Home")}, ""},
      {"a list, an old open profile kept", {.suites = office_open, .exports_suites = true, .keeps_profiles = true}, {},
       std::vector{net("Home"), net("Office")}, "the module accepted the change but keeps \"Office\" as an open network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModule m(c.module);
    WifiPlan plan;
    plan.add = c.add;
    plan.networks = c.list;
    auto got = testing::run(apply_plan(m.client(), plan, false));
    // Success is turned into an empty string to match the table, so one comparison covers both
    // outcomes and a failure prints the unexpected error.
    EXPECT_EQ(got ? std::string() : to_string(got.error()), c.error);
  }
}

TEST(ApplyPlan, ListAndAccessPointGoInSeparateRecords) {
  ScriptedModule m({});
  WifiPlan p;
  p.networks = {net("Studio")};
  p.ap.passphrase = ApPassphrase::set("new-ap-pass");
  ASSERT_TRUE(testing::run(apply_plan(m.client(), p, false)));
  auto records = m.records();
  ASSERT_EQ(records.size(), 2u);
  // The first record carries the list and no access point group, the second the access point
  // change. A module that drops the link over the second has then already answered for the first.
  EXPECT_NE(records[0].find("Delete WLAN Profiles"), std::string::npos);
  EXPECT_EQ(records[0].find("Access Point"), std::string::npos);
  EXPECT_NE(records[1].find("<configgroup name=\"Access Point\" instance=\"ap0\">"), std::string::npos);
}

TEST(ApplyPlan, WrapsFailuresOfTheImports) {
  // Refuses every import and answers the rest with an empty record, so the login and the reads
  // succeed and the failure can only come from the import.
  testing::FakeModule refusing([](const SeenRequest& r) {
    if (r.target == "/import/config") return testing::status(500, "no");
    return testing::ok("<configrecord/>");
  });
  auto c = *xpico::XpicoClient::create(boost::asio::ip::make_address("127.0.0.1"), refusing.port(), "admin", "pw");
  WifiPlan list;
  list.networks = {net("A")};
  auto r = testing::run(apply_plan(c, list, false));
  ASSERT_FALSE(r);
  // The prefix tells which half of the plan failed; the rest is the client's own error with the
  // module's "no" at the end.
  EXPECT_EQ(to_string(r.error()), "saving the networks: HTTP: POST /import/config: 500 Internal Server Error: no");
  WifiPlan ap;
  ap.ap.ssid = "X";
  r = testing::run(apply_plan(c, ap, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "changing the access point: HTTP: POST /import/config: 500 Internal Server Error: no");
}

// A passphrase that holds a "<" leaves every word of the module out; the request the
// client sent (its method, and the address and path it sent it to) is the client's own
// and is still told, in each failure of the apply.
TEST(ApplyPlan, OurOwnRequestIsToldWhateverThePassphraseHolds) {
  const std::string secret = "Pa<ss12345";
  // Captures secret by reference, which holds because secret is declared first and so outlives the
  // module. An import that mentions "Stalls" gets no answer; any other is refused with a page that
  // repeats the passphrase.
  testing::FakeModule m([&](const SeenRequest& r) {
    if (r.target != "/import/config") return testing::ok("<configrecord/>");
    if (r.body.find("Stalls") != std::string::npos) return testing::stalled();
    return testing::status(500, "<p>key " + secret + " is too weak</p>");
  });
  xpico::XpicoOptions o;
  // The expected texts say "within 1 s", so they have to change together with this limit.
  o.import = 1000ms;
  auto c = *xpico::XpicoClient::create(boost::asio::ip::make_address("127.0.0.1"), m.port(), "admin", "pw", o);
  // The port comes from the running fake module, so the address in the expected errors is put
  // together here and not written out.
  const auto place = fmt::format("http://127.0.0.1:{}/import/config", m.port());
  struct Case {
    WifiPlan plan;
    std::string error;
  };
  WifiPlan stalls, refused, ap_stalls;
  stalls.networks = {WifiNetwork::wpa2("Stalls", secret)};
  refused.networks = {WifiNetwork::wpa2("Venue", secret)};
  // The access point borrows the name "Stalls" so that the handler's search in the body matches
  // this record too.
  ap_stalls.ap.ssid = "Stalls";
  ap_stalls.ap.passphrase = ApPassphrase::set(secret);
  // The two timeouts hold only the client's words and are told in full. The refusal keeps its
  // request line and status, while the module's page is replaced by the left-out mark.
  const Case cases[] = {
      {stalls, fmt::format("saving the networks: timed out waiting for HTTP response (POST {}: no complete answer "
                           "within 1 s)",
                           place)},
      {ap_stalls, fmt::format("changing the access point: timed out waiting for HTTP response (POST {}: no complete "
                              "answer within 1 s)",
                              place)},
      {refused, fmt::format("saving the networks: HTTP: POST /import/config: 500 Internal Server Error: {}",
                            xpico::kLeftOut)},
  };
  for (const auto& k : cases) {
    auto r = testing::run(apply_plan(c, k.plan, false));
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), k.error);
  }
}

// A passphrase that reads like our own path leaves the request as we sent it; a
// redirect the module names with a passphrase cut short in its query is the module's
// words, and goes whole.
TEST(ApplyPlan, OurRequestLineStaysAndARedirectWithACutKeyGoes) {
  testing::FakeModule m([](const SeenRequest& r) {
    if (r.target != "/import/config") return testing::ok("<configrecord/>");
    // The Location holds the first 12 characters of the 17-character passphrase used for "Moved",
    // so a filter that looks only for the whole passphrase would let it through.
    if (r.body.find("Moved") != std::string::npos)
      return testing::Scripted(302, {}, {{"Location", "http://127.0.0.2:9/wlan?key=S3cretPassPh&x=1"}});
    return testing::status(400);
  });
  auto c = *xpico::XpicoClient::create(boost::asio::ip::make_address("127.0.0.1"), m.port(), "admin", "pw");
  WifiPlan path_like, moved;
  // The passphrase equals the request path. Replacing it wherever it occurs would also blank the
  // path in the client's own error line, which the expected text rules out.
  path_like.networks = {WifiNetwork::wpa2("Venue", "/import/config")};
  moved.networks = {WifiNetwork::wpa2("Moved", "S3cretPassPhrase!")};
  auto r = testing::run(apply_plan(c, path_like, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "saving the networks: HTTP: POST /import/config: 400 Bad Request");
  r = testing::run(apply_plan(c, moved, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), fmt::format("saving the networks: HTTP: the module redirected the import to {}: not "
                                              "followed, it carries the Wi-Fi passphrases",
                                              xpico::kLeftOut));
}

// The networks the module lists and the one it is on are its data, shown as the filter
// lets them; a name the user gave is theirs and is shown, even where the passphrase
// begins with it.
TEST(ApplyPlan, TheModulesNamesAreFilteredAndTheUsersAreShown) {
  const std::string secret = "S3cretPassPhrase!";
  // The saved name is the first 12 characters of the passphrase and comes from the module, so it
  // is shown as "(password)". The added name is its first 10 characters but comes from the user,
  // so it stays readable.
  ScriptedModule adding({.saved = {"S3cretPassPh"}, .on = "Home"});
  WifiPlan add;
  add.add = WifiNetwork::wpa2("S3cretPass", secret);
  auto r = testing::run(apply_plan(adding.client(), add, false));
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->saved, (std::vector<std::string>{"(password)", "S3cretPass"}));

  // The name is in lower case while the passphrase is not, so this also pins that the comparison
  // ignores letter case.
  ScriptedModule joining({.saved = {"Home"}, .on = "s3cretpassphr"});
  WifiPlan join;
  join.networks = {WifiNetwork::wpa2("Venue", secret)};
  // The network being left is reported even when no restart is asked for.
  join.restart = false;
  r = testing::run(apply_plan(joining.client(), join, false));
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->saved, std::vector<std::string>{"Venue"});
  EXPECT_EQ(r->leaving, "(password)");

  // The name reaches the report from the module's status, yet the user typed the same name as the
  // one to forget, so it is shown. The passphrase to filter comes from the access point change
  // this time.
  ScriptedModule forgetting({.saved = {"S3cretPass", "Home"}, .on = "S3cretPass"});
  WifiPlan forget;
  forget.forget = "S3cretPass";
  forget.ap.passphrase = ApPassphrase::set(secret);
  r = testing::run(apply_plan(forgetting.client(), forget, false));
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->leaving, "S3cretPass");
}

TEST(ApplyPlan, OwnAccessPointFailureIsOnlyTraced) {
  ScriptedModule m({.ap_import_stalls = true});
  WifiPlan p;
  p.ap.passphrase = ApPassphrase::set("new-ap-pass");
  // Has to exist before the plan runs, since the lines it is asked for are written during the
  // apply.
  log::Capture capture;
  auto r = testing::run(apply_plan(m.client(), p, true));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->disconnected);
  EXPECT_FALSE(r->ap_checked);
  // No network was written, so no restart is needed; the same cut after a saved network gives
  // NeedsManual in the scenarios above.
  EXPECT_EQ(r->restart.kind, RestartOutcome::Kind::NotNeeded);
  bool traced = false;
  for (const auto& line : capture.lines()) {
    if (line.starts_with("DEBUG omvela_client::wifi: access point change: timed out waiting for HTTP response")) traced = true;
    // Checked on every captured line, not only the one about the timeout, so the new passphrase
    // may not appear anywhere in the trace of this run.
    EXPECT_EQ(line.find("new-ap-pass"), std::string::npos) << line;
  }
  EXPECT_TRUE(traced);
}

}  // namespace
}  // namespace omvela::wifi
