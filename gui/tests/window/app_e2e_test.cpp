// The whole app end to end: the real omvela window under Xvfb with its demo system (the
// real backend, simulated units and simulated Wi-Fi modules on 127.0.0.1), driven
// through WebDriver the way a user clicks and types. Every change is then read back from
// the simulated units themselves with the console (`status`, `name`, `wifi status`).
#include "gui/tests/process_sockets.hpp"
#include "gui/tests/shell/webdriver.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

namespace omvela::testing {
namespace {

using namespace std::chrono_literals;

struct DemoUnit {
  std::string id;  // 127.0.0.1:PORT, the unit's control address
  std::string name;
  std::string module_port;  // its simulated Wi-Fi module's HTTP port
};

// Runs the console against one demo unit until its output holds `text`: the units and
// their modules take a moment to settle after a change (a module restarts after a Wi-Fi
// apply), so one read alone could race.
::testing::AssertionResult console_shows(const std::vector<std::string>& args, const std::string& text) {
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = run_omvela(args, 30s);
    last = r.out + r.err;
    if (r.code == 0 && r.out.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(500ms);
  }
  return ::testing::AssertionFailure() << "never showed \"" << text << "\"; last:\n" << last;
}

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    if (!have_program("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed";
    open_app({"--demo"});
    wait_for_page("return document.querySelectorAll('#board [data-id]').length === 7");
    // Every demo unit answering, so that setups and Wi-Fi plans take in all seven.
    Json units;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
      units = driver_->run_async("omvelaBridge.invoke('list_units').then(arguments[0])");
      if (std::ranges::all_of(units, [](const Json& u) { return u["online"] == true; })) break;
      std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    wait_for_page("return document.querySelectorAll('#board .strip--offline').length === 0");
    // The demo logs where each simulated unit and its module listen.
    const std::string log = driver_->output();
    // NO_COLOR is unset: a log that goes to a pipe is plain text all the same.
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    std::map<std::string, std::string> modules;
    const std::regex line(R"(simulated \w+ on (127\.0\.0\.1:\d+) \(protocol [\d.]+\), Wi-Fi module on 127\.0\.0\.1:(\d+))");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) modules[(*it)[1]] = (*it)[2];
    for (const auto& u : units) {
      const auto id = u["id"].get<std::string>();
      units_.push_back({id, u["name"].is_string() ? u["name"].get<std::string>() : "", modules[id]});
      ASSERT_FALSE(units_.back().module_port.empty()) << id << " has no module in the log:\n" << log;
    }
    ASSERT_EQ(units_.size(), 7u);
  }

  // The real app started with `args`, its page errors kept for the end of the test.
  void open_app(const std::vector<std::string>& args) {
    driver_.emplace(home_);
    driver_->open_session(OMVELA_BINARY, args);
    driver_->run("window.__errors = [];"
                 "addEventListener('error', e => __errors.push(String(e.message)));"
                 "addEventListener('unhandledrejection', e => __errors.push(String(e.reason)));");
    // Where the last presses and clicks landed, for a failure message: a click that opened
    // nothing says whether it reached its control at all.
    driver_->run("window.__presses = [];"
                 "for (const type of ['pointerdown', 'click']) addEventListener(type, (e) => {"
                 "  const on = e.target instanceof Element ? e.target.closest('[data-key], [data-id], [data-act]') : null;"
                 "  const what = on ? on.dataset.key ?? on.dataset.id ?? on.dataset.act : String(e.target?.nodeName);"
                 "  __presses.push(`${type} on ${what}${on?.disabled ? ' (disabled)' : ''}`);"
                 "  __presses.splice(0, __presses.length - 8);"
                 "}, true);");
  }

  void TearDown() override {
    if (!driver_ || IsSkipped()) return;
    // The real page against the real backend: no page error, no policy refusal.
    EXPECT_EQ(driver_->run("return window.__errors"), Json::array());
    EXPECT_EQ(driver_->output().find("content security policy"), std::string::npos) << driver_->output();
  }

  void wait_for_page(const std::string& condition, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The page redraws often: a part that is missing for a moment is simply not there yet.
    const std::string guarded = "try { " + condition + " } catch (e) { return false; }";
    while (std::chrono::steady_clock::now() < deadline) {
      if (driver_->run(guarded) == true) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the page never got to: " << condition << "\n" << driver_->page_shows() << "\nthe summary reads: "
           << driver_->run("return document.querySelector('#summary')?.innerText ?? ''").get<std::string>()
           << "\nalerts: " << driver_->run("return state.alerts.map(a => alertText(a).slice(0, 120))").dump();
  }

  std::string element(const std::string& selector) {
    const auto found = driver_->post("/element", {{"using", "css selector"}, {"value", selector}});
    return found.begin().value().get<std::string>();
  }
  // A redraw between finding an element and acting on it leaves the driver a stale
  // element: then it is looked up again. A refusal says what the page showed.
  void act(const std::string& selector, const std::string& what, const Json& body) {
    for (int attempt = 1;; ++attempt) {
      wait_until_present(selector);
      try {
        driver_->post("/element/" + element(selector) + what, body);
        return;
      } catch (const std::runtime_error& e) {
        if (attempt == 5 || std::string_view(e.what()).find("stale") == std::string_view::npos) {
          throw std::runtime_error(std::string(e.what()) + "\n" + driver_->page_shows());
        }
      }
    }
  }
  void click(const std::string& selector) { act(selector, "/click", Json::object()); }
  void type(const std::string& selector, const std::string& text) { act(selector, "/value", {{"text", text}}); }
  void wait_until_present(const std::string& selector) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (driver_->run("return !!document.querySelector(arguments[0])", {selector}) == true) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "never drawn: " << selector << "\n" << driver_->page_shows();
  }
  std::string text(const std::string& selector) {
    return driver_->run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", {selector})
        .get<std::string>();
  }
  void wait_for_toast(const std::string& toast) {
    wait_for_page("return [...document.querySelectorAll('.toast')].some(t => t.textContent === " + Json(toast).dump() +
                      ")",
                  120s);
  }

  const DemoUnit& unit(const std::string& name) {
    for (const auto& u : units_)
      if (u.name == name) return u;
    throw std::runtime_error("no demo unit " + name);
  }
  // Switches a demo unit off or on where it is, by its simulated module's power switch:
  // off, it drops its connection and every try of the app's to reach it, for as long as
  // it stays off, so the page shows what it shows for a unit that stopped answering.
  void switch_unit(const std::string& name, bool on) {
    const auto answer = http_request(static_cast<std::uint16_t>(std::stoi(unit(name).module_port)),
                                     boost::beast::http::verb::post, on ? "/simulator/power-on" : "/simulator/power-off",
                                     nullptr, 30s);
    ASSERT_EQ(answer.status, 200) << name;
  }
  // Opens a unit's drawer by clicking it on the board.
  void open(const std::string& name) {
    click("#board [data-id=\"" + unit(name).id + "\"]");
    wait_for_page("return document.querySelector('.drawer__name')?.value === " + Json(name).dump());
  }

  // A press held as a user holds it: the pointer goes down on the element's middle, stays
  // down for `held` while the demo's units report and the page redraws, then comes up.
  // The element is found by coordinates, since the page may redraw around it meanwhile.
  void hold_click(const std::string& selector, std::chrono::milliseconds held) {
    wait_until_present(selector);
    driver_->run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", {selector});
    // A drawer just opened still slides in: its middle is read once nothing moves.
    wait_for_page("return document.getAnimations().every(a => a.playState !== 'running' ||"
                  " a.effect.getComputedTiming().endTime === Infinity)");
    const Json middle = driver_->run(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
        {selector});
    const Json pointer = {
        {"type", "pointer"},
        {"id", "mouse"},
        {"parameters", {{"pointerType", "mouse"}}},
        {"actions",
         {{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", middle[0]}, {"y", middle[1]}},
          {{"type", "pointerDown"}, {"button", 0}},
          {{"type", "pause"}, {"duration", held.count()}},
          {{"type", "pointerUp"}, {"button", 0}}}}};
    driver_->post("/actions", {{"actions", Json::array({pointer})}});
  }
  // How many frames the page draws from now on, counted in the page.
  void count_frames() {
    driver_->run("window.__frames = 0; (function tick() { __frames++; requestAnimationFrame(tick); })();");
  }

  void screenshot(const std::string& file) {
    driver_->run_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()))");
    const auto png = driver_->get("/screenshot").get<std::string>();
    std::string bytes(boost::beast::detail::base64::decoded_size(png.size()), '\0');
    bytes.resize(boost::beast::detail::base64::decode(bytes.data(), png.data(), png.size()).first);
    std::filesystem::create_directories(OMVELA_ARTIFACTS);
    std::ofstream(std::string(OMVELA_ARTIFACTS) + "/" + file, std::ios::binary) << bytes;
  }

  TempFolder home_;
  std::optional<WebDriver> driver_;
  std::vector<DemoUnit> units_;
};

std::vector<std::string> module_args(const DemoUnit& u, std::vector<std::string> args) {
  args.insert(args.end(), {"127.0.0.1", "--http-port", u.module_port});
  return args;
}

TEST_F(App, WifiSetupReachesEveryUnitsModule) {
  screenshot("app-demo-board.png");
  click("#wifi-btn");
  type("[data-key=setup-ssid-0]", "Venue");
  type("[data-key=setup-pass-0]", "hall keyphrase");
  click("[data-key=setup-apply]");
  click("[data-key=setup-yes]");
  wait_for_page("return document.querySelectorAll('.result').length === 7", 120s);
  wait_for_toast("Wi-Fi settings applied to 7 units");
  EXPECT_EQ(driver_->run("return document.querySelectorAll('.result--failed').length"), 0);
  EXPECT_EQ(driver_->run("return [...document.querySelectorAll('.result__text')].map(t => t.textContent)"),
            Json(std::vector<std::string>(7, "Networks: Venue; Wi-Fi restarting.")));
  screenshot("app-wifi-setup.png");
  // Every module now has the network saved, and never shows its passphrase.
  for (const auto& u : units_) {
    EXPECT_TRUE(console_shows(module_args(u, {"wifi", "status"}), "Venue")) << u.name;
    EXPECT_EQ(run_omvela(module_args(u, {"wifi", "status"})).out.find("hall keyphrase"), std::string::npos);
  }
}

// A network added on Wedge 1 while the user goes on to Wedge 2: the module's answer is
// held in the page until Wedge 2's drawer shows, so that it comes while another unit is
// looked at. Wedge 1's section says it waits meanwhile, the outcome comes as a notice
// naming Wedge 1 and shows in its section when opened again, and only Wedge 1's module
// has the network.
TEST_F(App, WifiChangeReachesItsUnitWhileAnotherDrawerShows) {
  open("Wedge 1");
  wait_for_page("return !!document.querySelector('#drawer [data-key=wifi-add]:not(:disabled)')", 120s);
  // The view stays on "Add a network" while the history above it grows, as when the unit's
  // first packet loss is listed there: this engine keeps no view by itself, the page does.
  // In one script, from a history of its own: the next reading may draw it again at any moment.
  const Json moved = driver_->run(
      "const id = arguments[0], now = nowS(), aimed = document.querySelector('#drawer [data-key=wifi-add]');"
      "const section = () => document.querySelector('#drawer [data-block=\"section:history\"]').offsetHeight;"
      "const history = (lossy) => { state.history.set(id, Array.from({length: 30}, (_, i) =>"
      "  ({t: now - 30 + i, st: 'ok', level: 40, loss: lossy && i >= 25 ? 'high' : 'none', via: 'tx'})));"
      "  state.draw.drawerAtOnce = true; renderDrawer(); };"
      "history(false); aimed.scrollIntoView({block: 'center'});"
      "const was = aimed.getBoundingClientRect().top, tall = section();"
      "history(true);"
      "return [was, document.querySelector('#drawer [data-key=wifi-add]').getBoundingClientRect().top, section() - tall]",
      {unit("Wedge 1").id});
  EXPECT_GT(moved[2].get<double>(), 10.0) << "the trouble listed grew the history";
  EXPECT_NEAR(moved[1].get<double>(), moved[0].get<double>(), 1.0);
  driver_->run("const invoke = api.invoke; window.__held = [];"
               "api.invoke = (cmd, args) => cmd === 'wifi_apply'"
               "  ? new Promise(go => __held.push(go)).then(() => invoke(cmd, args)) : invoke(cmd, args);");
  click("#drawer [data-key=wifi-add]");
  type("#drawer [data-key=wifi-ssid]", "Office");
  type("#drawer [data-key=wifi-pass]", "office keyphrase\uE007");  // Enter
  wait_for_page("return __held.length === 1");
  open("Wedge 2");
  open("Wedge 1");
  const std::string notes = "[...document.querySelectorAll('#drawer [data-unit] > .section__note')].map(n => n.textContent)";
  wait_for_page("return " + notes + ".includes(\"Waiting for the unit's Wi-Fi module…\")"
                " && document.querySelector('#drawer [data-key=wifi-add-save]').disabled");
  driver_->run("document.querySelector('#drawer [data-unit]').scrollIntoView({block: 'start'})");
  screenshot("app-wifi-waiting.png");
  open("Wedge 2");
  driver_->run("__held.shift()()");
  wait_for_page("return [...document.querySelectorAll('.toast')].some(t => t.textContent.startsWith('Wedge 1: Saved Office'))", 120s);
  EXPECT_EQ(driver_->run("return document.querySelector('.drawer__name').value"), "Wedge 2");
  screenshot("app-wifi-notice.png");
  open("Wedge 1");
  wait_for_page("return [...document.querySelectorAll('#drawer .netlist__name')].some(n => n.textContent.startsWith('Office'))", 120s);
  EXPECT_TRUE(console_shows(module_args(unit("Wedge 1"), {"wifi", "status"}), "Office"));
  EXPECT_EQ(run_omvela(module_args(unit("Wedge 2"), {"wifi", "status"})).out.find("Office"), std::string::npos);
}

TEST_F(App, SetupSavedThenChannelChangedAndRestored) {
  const auto& stage = unit("Stage left");
  ASSERT_TRUE(console_shows({"status", "--no-names", stage.id}, "channel      149 "));

  click("#kits-btn");
  type("[data-key=kit-name]", "Show");
  click("[data-key=kit-save]");
  wait_for_toast("Saved “Show” with 7 units");

  // Another channel from the transmitter's drawer; its receivers follow it.
  open("Stage left");
  click("[data-act=channel][data-value=\"153\"]");
  wait_for_page("return document.querySelector('#board [data-id=\"" + stage.id + "\"]').textContent.includes('153')", 90s);
  EXPECT_TRUE(console_shows({"status", "--no-names", stage.id}, "channel      153 "));

  // Restore: the plan lists the channel change back, and the unit has it afterwards.
  click("#kits-btn");
  click("[data-key=kit-open-0]");
  wait_for_page("return document.querySelector('.kitrows').textContent.includes('Channel 153 → 149')");
  screenshot("app-setup-restore.png");
  click("[data-key=kit-apply]");
  click("[data-key=kit-apply-yes]");
  wait_for_toast("Restored “Show”");
  EXPECT_EQ(driver_->run("return document.querySelectorAll('.result--failed').length"), 0);
  EXPECT_TRUE(console_shows({"status", "--no-names", stage.id}, "channel      149 "));
  wait_for_page("return document.querySelector('#board [data-id=\"" + stage.id + "\"]').textContent.includes('149')", 90s);
}

TEST_F(App, DrawerChangesReachTheUnitsAndComeBackAsEvents) {
  // One setting change from the drawer shows in the unit's next event.
  const auto& wedge = unit("Wedge 1");
  open("Wedge 1");
  // Before its first reading the history keeps the place of the chart and what goes with it
  // in this engine too: the reading, which may come between finding the button and pressing
  // it, moves nothing, whether the unit had a stretch without a link before it or not.
  const Json mute = driver_->run(
      "const id = arguments[0], now = nowS();"
      "const sample = (i, st) => ({t: now - 40 + i, st, level: st === 'ok' ? 40 : null, loss: 'none', via: st === 'ok' ? 'tx' : null});"
      "const draw = (h) => { state.history.set(id, h); state.draw.drawerAtOnce = true; renderDrawer();"
      "  return [document.querySelector('#drawer [data-key=mute]').getBoundingClientRect().top,"
      "          !!document.querySelector('#drawer [data-spark]')]; };"
      "const unlinked = Array.from({length: 30}, (_, i) => sample(i, 'unlinked'));"
      "return [[draw([]), draw(Array.from({length: 30}, (_, i) => sample(i, 'ok')))],"
      "        [draw(unlinked), draw([...unlinked, sample(30, 'ok')])]]",
      {wedge.id});
  for (const auto& pair : mute) {
    EXPECT_EQ(pair[0][1], false) << "no reading, no chart";
    EXPECT_EQ(pair[1][1], true) << "the readings drew the chart";
    EXPECT_NEAR(pair[1][0].get<double>(), pair[0][0].get<double>(), 1.0);
  }
  driver_->run("window.__events = []; omvelaBridge.listen('unit', e => __events.push(e.payload))");
  click("[data-act=mute]");
  wait_for_page("return __events.some(u => u.id === " + Json(wedge.id).dump() + " && u.mute === true)", 60s);
  wait_for_page("return document.querySelector('[data-act=mute]').getAttribute('aria-pressed') === 'true'");

  // A rename from the drawer lands on the unit's module.
  const auto& spare = unit("Spare");
  open("Spare");
  driver_->run("document.querySelector('.drawer__name').value = ''");
  type(".drawer__name", "Spare two\uE007");
  wait_for_page("return [...document.querySelectorAll('#board [data-id]')].some(e => e.textContent.includes('Spare two'))", 60s);
  EXPECT_TRUE(console_shows(module_args(spare, {"name"}), "Spare two"));
  screenshot("app-drawer.png");
}

TEST_F(App, HeldPressesAcrossRedrawsAlwaysClick) {
  // Every unit reports about once a second: a press held for 1.5 s spans redraws of the
  // strip it lands on and of the open drawer, and must still become its click.
  const auto& wedge = unit("Wedge 1");
  const std::string strip = "#board [data-id=\"" + wedge.id + "\"]";
  const auto selected = [&] { return driver_->run("return document.querySelector('#drawer').hidden ? '' : "
                                                  "document.querySelector('.drawer__name').value"); };
  constexpr auto held = std::chrono::milliseconds(1500);
  count_frames();
  for (int i = 0; i < 6; ++i) {
    hold_click(strip, held);
    wait_for_page(i % 2 == 0 ? "return document.querySelector('.drawer__name')?.value === 'Wedge 1'"
                             : "return document.querySelector('#drawer').hidden",
                  10s);
    EXPECT_EQ(selected(), i % 2 == 0 ? Json("Wedge 1") : Json("")) << "press " << i;
  }
  EXPECT_GE(driver_->run("return __frames").get<int>(), 6) << "the page redrew while the presses were held";

  // The spare receiver's drawer redraws every second for its signal history.
  open("Spare");
  hold_click("[data-act=delay-unit][data-value=samples]", held);
  wait_for_page("return document.querySelector('[data-key=du-samples]').getAttribute('aria-pressed') === 'true'", 30s);
  hold_click("[data-key=reboot]", held);
  wait_for_page("return !!document.querySelector('[data-key=reboot-yes]')", 30s);
  hold_click("[data-key=reboot-no]", held);
  wait_for_page("return !!document.querySelector('[data-key=reboot]')", 30s);
  hold_click("[data-act=channel][data-value=\"153\"]", held);
  wait_for_page("return document.querySelector('[data-act=channel][data-value=\"153\"]')?.getAttribute('aria-pressed') === 'true'",
                30s);
  EXPECT_TRUE(console_shows({"status", "--no-names", unit("Spare").id}, "channel      153 "));
  screenshot("app-held-clicks-drawer.png");
}

TEST_F(App, ScreenshotsOfAlertsToggledBarAndAnOfflineUnit) {
  // What a person sees, saved for looking at: thirty alerts shown all, the top bar with its
  // toggles pressed, and a unit that stopped responding (switched off where it is).
  driver_->run("for (let i = 0; i < 30; i++) raise('link', {id: 'x' + i, name: 'Unit ' + i, address: 'x'}, 'Stage left');");
  click("[data-act=alerts-more]");
  wait_for_page("return document.querySelectorAll('.alert').length === 30");
  EXPECT_TRUE(driver_->run("const r = document.querySelector('#board').getBoundingClientRect(); return r.height >= 150"));
  EXPECT_TRUE(driver_->run("const r = document.querySelector('[data-act=alerts-clear]').getBoundingClientRect();"
                           "return r.bottom <= innerHeight && document.elementFromPoint(r.left + 2, r.top + 2)"
                           "?.closest('[data-act=alerts-clear]') !== null"));
  screenshot("app-alerts-30-open.png");
  click("[data-act=alerts-clear]");
  const Json tops_before = driver_->run("return [...document.querySelectorAll('.topbar__actions .btn')].map(b => b.getBoundingClientRect().top)");
  click("#wifi-btn");
  click("#sound-btn");
  wait_for_page("return document.querySelector('#sound-btn').getAttribute('aria-pressed') === 'true'");
  EXPECT_EQ(driver_->run("return [...document.querySelectorAll('.topbar__actions .btn')].map(b => b.getBoundingClientRect().top)"),
            tops_before);
  const Json tops = tops_before;
  EXPECT_TRUE(std::ranges::all_of(tops, [&](const Json& t) { return std::abs(t.get<double>() - tops[0].get<double>()) < 12; }))
      << "the top-bar buttons are on one row: " << tops.dump();
  screenshot("app-topbar-pressed.png");
  click("#sound-btn");
  click("#wifi-btn");
  const auto& wedge = unit("Wedge 2");
  switch_unit("Wedge 2", false);
  wait_for_page("return document.querySelector('#board [data-id=\"" + wedge.id + "\"]').classList.contains('strip--offline')");
  open("Wedge 2");
  wait_for_page("return document.querySelector('#drawer').textContent.includes('Not responding')");
  screenshot("app-offline-unit.png");
}

// Each question the drawer asks, asked by keys in the real window: it takes the focus on
// its answer, and Escape gives the focus back to the control that asked.
TEST_F(App, QuestionsAskedByKeysTakeTheFocusAndGiveItBack) {
  open("Wedge 1");
  const auto focused = [](const std::string& key) {
    return "return document.activeElement?.dataset.key === " + Json(key).dump();
  };
  wait_for_page("return !!document.querySelector('#drawer [data-key=wifi-restart]:not(:disabled)')", 120s);
  for (const std::string asker : {"reboot", "quenzo", "wifi-restart"}) {
    SCOPED_TRACE(asker);
    type("#drawer [data-key=\"" + asker + "\"]", "\uE007");  // Enter
    wait_for_page(focused(asker + "-yes"));
    screenshot("app-question-" + asker + ".png");
    type("#drawer [data-key=\"" + asker + "-yes\"]", "\uE00C");  // Escape
    wait_for_page(focused(asker));
    EXPECT_EQ(driver_->run("return !!document.querySelector(arguments[0])", {"[data-key=\"" + asker + "-yes\"]"}), false);
  }
  // The region moved by keys to the next one down the menu and answered: the menu has
  // the focus back and shows the region being set, and then the unit's, which is that
  // region once the unit took it.
  const std::string menu = "const menu = document.querySelector('#drawer [data-key=zone]');";
  const Json next = driver_->run(menu + "const o = menu.options[menu.selectedIndex + 1]; return o ? [Number(o.value), o.text] : null");
  ASSERT_TRUE(next.is_array()) << "Wedge 1's region is the menu's last";
  const std::string shows_next = menu + "return menu.options[menu.selectedIndex].text === " + next[1].dump();
  type("#drawer [data-key=zone]", "\uE015");  // ArrowDown
  wait_for_page(focused("zone-yes"));
  type("#drawer [data-key=zone-yes]", "\uE007");  // Enter
  wait_for_page(focused("zone"));
  EXPECT_EQ(driver_->run(shows_next), true);
  wait_for_page("return state.units.get(" + Json(unit("Wedge 1").id).dump() + ").zone.value === " + next[0].dump());
  wait_for_page(shows_next + " && document.activeElement === menu", 10s);
  screenshot("app-region-answered.png");
}

// A region keyed in Stage left's drawer, and Drum riser opened on the board before the
// keys have rested: the choice was Stage left's, so Drum riser's drawer asks nothing, and
// neither unit's region changes, not even once the keys rest. The keys rest when the test
// says so: the page's timer for them is held until Drum riser's drawer shows, however long
// a loaded machine takes between the key and the click.
TEST_F(App, ARegionKeyedThenAnotherUnitOpenedIsAskedOfNeither) {
  const std::string stage = unit("Stage left").id, riser = unit("Drum riser").id;
  const std::string region_of = "const z = state.units.get(arguments[0]).zone; return z ? z.name : null";
  const Json stage_region = driver_->run(region_of, {stage});
  const Json riser_region = driver_->run(region_of, {riser});
  ASSERT_TRUE(stage_region.is_string() && riser_region.is_string());
  const std::string strip = "#board [data-id=\"" + riser + "\"]";
  if (driver_->run("return state.selected === arguments[0]", {stage}) != true) open("Stage left");
  wait_for_page("return state.input.debounced === null && !document.querySelector('#drawer [data-act=confirm]')");
  driver_->run(
      "window.__keysRest = []; window.__setTimeout = window.setTimeout;"
      "window.setTimeout = (f, ms, ...rest) => ms === KEY_DEBOUNCE_MS ? (__keysRest.push(() => f(...rest)), 0)"
      "                                                                : __setTimeout(f, ms, ...rest);");
  const Json middle = driver_->run(
      "document.querySelector(arguments[0]).scrollIntoView({block: 'center'});"
      "document.querySelector('#drawer [data-key=zone]').focus();"
      "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
      {strip});
  const Json pause = {{"type", "pause"}, {"duration", 0}};
  const Json keys = {{"type", "key"},
                     {"id", "keyboard"},
                     {"actions", {{{"type", "keyDown"}, {"value", "\uE015"}}, {{"type", "keyUp"}, {"value", "\uE015"}}}}};
  const Json pointer = {
      {"type", "pointer"},
      {"id", "mouse"},
      {"parameters", {{"pointerType", "mouse"}}},
      {"actions",
       {pause, pause,
        {{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", middle[0]}, {"y", middle[1]}},
        {{"type", "pointerDown"}, {"button", 0}},
        {{"type", "pointerUp"}, {"button", 0}}}}};
  driver_->post("/actions", {{"actions", Json::array({keys, pointer})}});
  // The keys had not rested when Drum riser's drawer opened: their timer is still held.
  wait_for_page("return state.selected === " + Json(riser).dump());
  const bool moved_first = driver_->run("return __keysRest.length > 0") == true;
  // Now the keys rest.
  driver_->run("window.setTimeout = __setTimeout; for (const rest of __keysRest.splice(0)) rest();");
  wait_for_page("return state.input.debounced === null");
  ASSERT_TRUE(moved_first) << "the keys rested before the click";
  wait_for_page("return document.querySelector('.drawer__name')?.value === " + Json("Drum riser").dump());
  EXPECT_EQ(driver_->run("return document.querySelector('#drawer [data-act=confirm]')?.closest('.actions').innerText ?? null"),
            nullptr);
  EXPECT_EQ(driver_->run("return document.activeElement.dataset.act ?? null"), nullptr);
  screenshot("app-region-keyed-then-moved.png");
  for (const auto& [id, region] : {std::pair{stage, stage_region}, std::pair{riser, riser_region}}) {
    EXPECT_EQ(driver_->run(region_of, {id}), region) << id;
    EXPECT_TRUE(console_shows({"status", "--no-names", id}, "zone " + region.get<std::string>())) << id;
  }
}

// A region keyed in Stage left's drawer and left by Shift+Tab, back to "Automatic restart",
// before the keys rest: the choice is dropped, no question takes the focus, and the next
// Space goes to the switch the focus is on. The page's timer for the keys is held until
// the Space has gone, however long a loaded machine takes between the keys.
TEST_F(App, ARegionKeyedAndLeftByShiftTabLeavesTheNextSpaceToTheSwitch) {
  const std::string stage = unit("Stage left").id;
  const std::string region_of = "const z = state.units.get(arguments[0]).zone; return z ? z.name : null";
  const Json region = driver_->run(region_of, {stage});
  ASSERT_TRUE(region.is_string());
  ASSERT_TRUE(console_shows({"status", "--no-names", stage}, "auto reboot off"));
  open("Stage left");
  wait_until_present("#drawer [data-key=autoReboot]");
  wait_for_page("return state.input.debounced === null && !document.querySelector('#drawer [data-act=confirm]')");
  driver_->run(
      "window.__keysRest = []; window.__setTimeout = window.setTimeout;"
      "window.setTimeout = (f, ms, ...rest) => ms === KEY_DEBOUNCE_MS ? (__keysRest.push(() => f(...rest)), 0)"
      "                                                                : __setTimeout(f, ms, ...rest);"
      "document.querySelector('#drawer [data-key=zone]').focus();");
  const auto key = [](const char* type, const char* value) { return Json{{"type", type}, {"value", value}}; };
  const Json keys = {{"type", "key"},
                     {"id", "keyboard"},
                     {"actions",
                      {key("keyDown", "\uE015"), key("keyUp", "\uE015"),                            // ArrowDown
                       key("keyDown", "\uE008"), key("keyDown", "\uE004"), key("keyUp", "\uE004"),  // Shift+Tab
                       key("keyUp", "\uE008")}}};
  driver_->post("/actions", {{"actions", Json::array({keys})}});
  wait_for_page("return document.activeElement?.dataset.key === 'autoReboot'");
  // The keys were left before they rested, and what they chose with them.
  EXPECT_EQ(driver_->run("return __keysRest.length > 0 && state.input.debounced === null"), true);
  const Json space = {{"type", "key"}, {"id", "keyboard"}, {"actions", {key("keyDown", " "), key("keyUp", " ")}}};
  driver_->post("/actions", {{"actions", Json::array({space})}});
  driver_->run("window.setTimeout = __setTimeout; for (const rest of __keysRest.splice(0)) rest();");
  wait_for_page("return document.querySelector('#drawer [data-key=autoReboot]').getAttribute('aria-checked') === 'true'");
  EXPECT_EQ(driver_->run("return document.querySelector('#drawer [data-act=confirm]')?.closest('.actions').innerText ?? null"),
            nullptr);
  EXPECT_EQ(driver_->run("return document.activeElement?.dataset.key ?? null"), "autoReboot");
  EXPECT_EQ(driver_->run("return document.querySelector('#drawer [data-key=zone]').value"),
            driver_->run("return String(state.units.get(arguments[0]).zone.value)", {stage}));
  screenshot("app-region-keyed-then-shift-tab.png");
  EXPECT_TRUE(console_shows({"status", "--no-names", stage}, "auto reboot on"));
  EXPECT_TRUE(console_shows({"status", "--no-names", stage}, "zone " + region.get<std::string>()));
  EXPECT_EQ(driver_->run(region_of, {stage}), region);
}

// The board in use as WebKit draws it, each state saved for looking at: the top bar
// keeps its height as pills come, a region that fixes the transmit power greys the
// slider out, a unit that stops answering shows only last known readings, and a
// thousand units dropping out together make one alert whose dismiss button stays in
// view. Units stop answering where they are, switched off; the calm of the demo's own
// warnings, and the thousand units, are views handed to the page's own event handler.
TEST_F(App, ScreenshotsOfTheBoardInUse) {
  // The picture in the README: the demo as it starts, one transmitter's drawer open.
  open("Stage left");
  screenshot("app-readme.png");
  click("[data-act=close]");
  wait_for_page("return document.querySelector('#drawer').hidden");

  // Every warning the demo has of itself taken away, so that one pill shows. A unit
  // that is offline stays so while its view is handed on: it is switched off.
  const std::string calm =
      "const calm = (u) => ({...u, battery: u.battery && u.battery.percent !== null ? {...u.battery, percent: 80} : u.battery,"
      "  signal: u.signal && {tx: {level: 40, loss: 'none'}, rp: {level: 0, loss: 'none'}}});";
  driver_->run(calm + "window.__hold = setInterval(() => {"
                      "  for (const u of state.units.values()) onUnit(calm(u));"
                      "}, 50);");
  wait_for_page("return document.querySelectorAll('#summary .pill').length === 1");
  const auto bar = [&] {
    return driver_->run("return [document.querySelector('.topbar').getBoundingClientRect().height,"
                        " document.querySelector('#demo-bar').getBoundingClientRect().top]");
  };
  const Json one = bar();
  screenshot("app-topbar-one-pill.png");
  // Wedge 1 switched off; the spare receiver put in linking mode by the drawer's own switch.
  switch_unit("Wedge 1", false);
  driver_->run("toggle(state.units.get(arguments[0]), 'linkingMode', true)", {unit("Spare").id});
  wait_for_page("return [...document.querySelectorAll('#summary .pill')].map(p => p.textContent).join() === "
                "'7 units,1 not responding,1 in linking mode'");
  EXPECT_EQ(bar(), one) << "the top bar keeps its height as pills come";
  screenshot("app-topbar-three-pills.png");

  // Stage left: its region fixes the transmit power on its channel.
  open("Stage left");
  wait_until_present("[data-field=tpc]:disabled");
  EXPECT_EQ(driver_->run("const s = getComputedStyle(document.querySelector('[data-field=tpc]'));"
                         "return [Number(s.opacity) <= 0.5, s.filter.includes('grayscale')]"),
            Json({true, true}));
  screenshot("app-slider-fixed.png");
  switch_unit("Stage left", false);
  wait_for_page("return document.querySelectorAll('.drawer__live .stat--stale').length >= 3");
  EXPECT_EQ(driver_->run("return document.querySelectorAll('.drawer__live .stat:not(.stat--stale) .stat__value').length"), 0);
  screenshot("app-offline-drawer.png");
  driver_->run("clearInterval(__hold)");
  click("[data-act=close]");

  // A thousand more units, then all of them silent at one moment: the page's clock is
  // held while it takes them in, which a loaded machine may make last longer than the
  // few seconds in which dropouts count as one.
  driver_->run(
      "const view = (i, online) => ({id: `127.0.0.1:${20000 + i}`, address: `127.0.0.1:${20000 + i}`, demo: true, online,"
      "  connecting: false, error: null, name: null, kind: 'RX', link: 'none', linkMac: null,"
      "  battery: {percent: 60, charging: false, external: false}, delay: null, signal: null, channels: [], features: {}});"
      "state.alerts = [];"
      // Every battery counts as told already: the demo's own low battery, reported again
      // once the calm above is let go, would otherwise put its alert above the thousand.
      "for (const id of state.battery.keys()) state.battery.set(id, false);"
      "const realNow = Date.now, at = realNow();"
      "Date.now = () => at;"
      "try {"
      "  for (let i = 0; i < 1000; i++) onUnit(view(i, true));"
      "  for (let i = 0; i < 1000; i++) onUnit(view(i, false));"
      "} finally { Date.now = realNow; }");
  wait_for_page("return document.querySelector('.alert__text')?.textContent.startsWith('1000 units stopped responding together')");
  const std::string shown =
      "const region = document.querySelector('#alerts').getBoundingClientRect();"
      "return ['.alert__mark', '.alert__time', '[data-act=alert-dismiss]'].every(s => {"
      "  const r = document.querySelector(s).getBoundingClientRect();"
      "  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      "  return r.top >= region.top && r.bottom <= region.bottom && r.bottom <= innerHeight && hit && hit.closest(s);"
      "})";
  EXPECT_EQ(driver_->run(shown), true);
  screenshot("app-dropout-1000.png");
  click("[data-act=alert-whole]");
  wait_until_present(".alert--whole");
  EXPECT_EQ(driver_->run(shown), true);
  screenshot("app-dropout-1000-whole.png");
  click(".alert--whole [data-act=alert-dismiss]");
  wait_for_page("return !document.querySelector('.alert--long')");
  driver_->run("for (let i = 0; i < 1000; i++) onUnitRemoved(`127.0.0.1:${20000 + i}`);");
}

// The app as it opens without arguments: no units, no demo.
class AppWithoutDemo : public App {
 protected:
  void SetUp() override {
    if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    if (!have_program("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed";
    open_app({});
    wait_for_page("return !!document.querySelector('#board [data-act=demo]')");
  }
};

// Starting the app again with --demo while it runs without the demo starts the demo in
// the running window, and that start ends at once without a word.
TEST_F(AppWithoutDemo, ASecondStartWithTheDemoStartsItInTheRunningWindow) {
  OmvelaProcess again({"--demo"}, SpawnOptions{.program = {}, .env = home_.xdg_env(), .own_group = false,
                                               .stdout_file = {}});
  EXPECT_EQ(again.finish(30s), 0);
  EXPECT_EQ(again.out() + again.err(), "");
  wait_for_page("return document.querySelectorAll('#board [data-id]').length === 7 && "
                "!document.querySelector('#demo-bar').hidden");
  EXPECT_TRUE(driver_->wait_for_output("another start of the app starts the demo system", 10s)) << driver_->output();
  screenshot("app-demo-started-by-a-second-start.png");
}

// WebKit's processes, started when the window opens, hold none of the app's sockets: a
// demo unit's port closes with the demo, and a connection the app ends is over.
TEST_F(App, WebProcessesHoldNoneOfTheAppsSocketsAndAStoppedDemoRefuses) {
  pid_t app = 0;
  for (pid_t pid : descendants_of(::getpid())) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == OMVELA_BINARY) app = pid;
  }
  ASSERT_NE(app, 0) << "the app's process was not found";
  std::set<std::string> own;
  for (const auto& socket : sockets_of(app)) own.insert(socket.name);
  const auto children = descendants_of(app);
  ASSERT_FALSE(children.empty()) << "the window started no web process";
  for (pid_t child : children) {
    for (const auto& socket : sockets_of(child)) EXPECT_FALSE(own.contains(socket.name)) << child << " holds " << socket.name;
  }

  driver_->run_async("omvelaBridge.invoke('stop_demo').then(arguments[0])");
  for (const auto& u : units_) EXPECT_TRUE(refuses_soon(u.id)) << u.name << " at " << u.id;
}

}  // namespace
}  // namespace omvela::testing
