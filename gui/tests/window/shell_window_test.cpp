// The real window under Xvfb: the shell's window, its page and its bridge, in front of
// a scripted backend (omvela-shell-fake) and, for the window itself, the real omvela.
#include "gui/tests/shell/webdriver.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>

#include <fstream>
#include <regex>

namespace omvela::testing {
namespace {

void require_xvfb() {
  if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
}

// Starts the app under its own Xvfb, waits for its window, reads the window's title,
// size and size hints with the X tools, then sends `close_signal` and reports the exit
// code. All of it in one shell script, since the X tools must reach that same display.
// `env` adds to the app's environment; OMVELA_TEST_LAUNCH names a program to start it through.
// The app writes straight into the script's two streams, so whatever it said is there
// however far the script got. The window is waited for by the clock, not by a count of
// looks, since each look is slow on a busy machine; an app that ended or never showed a
// window is reported as such, and no signal is sent to an app that may not take it yet.
RunResult window_facts(const std::string& app, const std::string& close_signal, const TempFolder& home,
                       const std::vector<std::string>& env_more = {}) {
  const std::string script = R"sh(
$OMVELA_TEST_LAUNCH "$0" --demo &
app=$!
started=$(date +%s)
until=$((started + 150))
while ! xwininfo -root -tree 2>/dev/null | grep -q 'Omvela Pro Configurator by'; do
  if ! kill -0 $app 2>/dev/null; then
    wait $app
    echo "the app ended before its window showed: exit=$?"
    xwininfo -root > /dev/null 2>&1 && echo "the display $DISPLAY answers" || echo "the display $DISPLAY does not answer"
    exit 1
  fi
  if [ "$(date +%s)" -ge $until ]; then
    echo "no window in 150 s"
    kill -KILL $app
    exit 1
  fi
  sleep 0.2
done
echo "window shown after $(($(date +%s) - started)) s"
xwininfo -root -tree | grep 'Omvela Pro Configurator by'
id=$(xwininfo -root -tree | grep 'Omvela Pro Configurator by' | head -n1 | awk '{print $1}')
xprop -id "$id" WM_NORMAL_HINTS WM_CLASS
kill -)sh" + close_signal + R"sh( $app
wait $app
echo "exit=$?"
)sh";
  auto env = home.xdg_env();
  env.push_back("WEBKIT_INSPECTOR_SERVER");
  env.push_back("OMVELA_TEST_LAUNCH=");
  env.insert(env.end(), env_more.begin(), env_more.end());
  auto args = xvfb_args();
  args.insert(args.end(), {"sh", "-c", script, app});
  OmvelaProcess p(args,
                  SpawnOptions{.program = "xvfb-run", .env = env, .own_group = true, .stdout_file = {}});
  const int code = p.finish(std::chrono::seconds(240));
  return {code, p.out(), p.err()};
}

TEST(Window, OpensOneWindowWithTitleAndSizeAndClosesOnSignals) {
  require_xvfb();
  struct Case {
    std::string app;
    std::string signal;
  };
  for (const auto& c : {Case{OMVELA_BINARY, "INT"}, Case{OMVELA_SHELL_FAKE, "TERM"}}) {
    TempFolder home;
    const auto facts = window_facts(c.app, c.signal, home);
    SCOPED_TRACE(c.app + "\n" + process_log(facts.out, facts.err));
    ASSERT_EQ(facts.code, 0);
    // One window, the page's title on it, 1360 x 860 at start, never under 980 x 620.
    const std::regex window_line(R"re("Omvela Pro Configurator by Kavrel Ltd — www\.kavrel\.com": \("omvela" [^)]*\)\s+1360x860)re");
    EXPECT_TRUE(std::regex_search(facts.out, window_line));
    const auto first = facts.out.find("Omvela Pro Configurator by");
    EXPECT_EQ(facts.out.find("Omvela Pro Configurator by", facts.out.find('\n', first)), std::string::npos);
    EXPECT_NE(facts.out.find("program specified minimum size: 980 by 620"), std::string::npos);
    // Ctrl-C and kill close the window the ordinary way: the exit hook runs, code 0.
    EXPECT_NE(facts.out.find("exit=0"), std::string::npos);
    // The scripted exit hook throws after it has run: logged, and the exit stays clean.
    if (c.app == OMVELA_SHELL_FAKE) {
      EXPECT_NE(facts.out.find("the exit hook failed: the scripted exit hook broke"), std::string::npos) << facts.out;
    }
  }
}

// The window module lives in the executable and is loaded from a memory file. Where the
// system refuses those, the window still opens from a private copy, gone once loaded;
// where that fails too, the start ends with every reason.
TEST(Window, OpensWhereMemoryFilesAreRefused) {
  require_xvfb();
  TempFolder home;
  const auto temporary = home.path() / "tmp";
  std::filesystem::create_directories(temporary);
  const auto facts = window_facts(OMVELA_BINARY, "TERM", home,
                                  {std::string("OMVELA_TEST_LAUNCH=") + OMVELA_NO_MEMFD, "XDG_RUNTIME_DIR",
                                   "TMPDIR=" + temporary.string()});
  SCOPED_TRACE(process_log(facts.out, facts.err));
  ASSERT_EQ(facts.code, 0);
  EXPECT_NE(facts.out.find("Omvela Pro Configurator by Kavrel Ltd"), std::string::npos);
  EXPECT_NE(facts.out.find("exit=0"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("omvela-window")) << entry.path();
  }
}

// One app per user. A second start on the same data brings the running window forward
// and ends with 0, --demo or not; the first runs on, and a console command is not
// affected. An app on other data opens its own window, and one that crashed leaves
// nothing that stops the next start.
TEST(Window, ASecondStartShowsTheRunningWindowAndEnds) {
  require_xvfb();
  TempFolder first, second;
  const std::string script = R"sh(
home() { echo "XDG_DATA_HOME=$1/XDG_DATA_HOME XDG_CACHE_HOME=$1/XDG_CACHE_HOME XDG_CONFIG_HOME=$1/XDG_CONFIG_HOME \
  XDG_STATE_HOME=$1/XDG_STATE_HOME OMVELA_LOG=info NO_COLOR=1"; }
app() { h=$1; shift; env $(home "$h") "$APP" "$@"; }
windows() { xwininfo -root -tree 2>/dev/null | grep -c 'Omvela Pro Configurator by'; }
wait_windows() {
  until=$(($(date +%s) + 150))
  while [ "$(windows)" != "$1" ]; do
    [ "$(date +%s)" -ge $until ] && { echo "not $1 windows in 150 s"; return; }
    sleep 0.2
  done
}
env $(home "$ONE") "$APP" > "$ONE/a.out" 2>&1 & a=$!
wait_windows 1
app "$ONE" --demo > "$ONE/b.out" 2>&1; echo "second=$?"
app "$ONE" > "$ONE/b2.out" 2>&1; echo "third=$?"
app "$ONE" --help > /dev/null 2>&1; echo "console=$?"
sleep 0.5
echo "windows=$(windows)"
kill -0 $a && echo "first runs"
env $(home "$TWO") "$APP" > "$TWO/c.out" 2>&1 & c=$!
wait_windows 2
echo "windows=$(windows)"
kill -KILL $c; wait $c
wait_windows 1
env $(home "$TWO") "$APP" > "$TWO/e.out" 2>&1 & e=$!
wait_windows 2
echo "after crash windows=$(windows)"
kill -TERM $a $e
wait $a; echo "first=$?"
wait $e
echo "second out: $(cat "$ONE/b.out" "$ONE/b2.out")."
grep -c 'another start of the app brought the window to the front' "$ONE/a.out"
)sh";
  auto env = first.xdg_env();
  second.xdg_env();
  env.insert(env.end(), {"ONE=" + first.path().string(), "TWO=" + second.path().string(),
                         std::string("APP=") + OMVELA_BINARY, "WEBKIT_INSPECTOR_SERVER"});
  auto args = xvfb_args();
  args.insert(args.end(), {"sh", "-c", script});
  OmvelaProcess p(args, SpawnOptions{.program = "xvfb-run", .env = env, .own_group = true, .stdout_file = {}});
  const int code = p.finish(std::chrono::seconds(480));
  // What each start wrote, read here rather than by the script, so that a script stopped
  // part way still shows it.
  std::string starts;
  for (const auto* home : {&first, &second}) {
    for (const auto& entry : std::filesystem::directory_iterator(home->path())) {
      if (entry.path().extension() != ".out") continue;
      std::ifstream in(entry.path());
      starts += "---- " + entry.path().string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  SCOPED_TRACE(p.log() + "\nwhat each start wrote:\n" + starts);
  ASSERT_EQ(code, 0);
  for (const char* line : {"second=0\n", "third=0\n", "console=0\n", "windows=1\nfirst runs\nwindows=2\n",
                           "after crash windows=2\n", "first=0\n", "second out: .\n2\n"}) {
    EXPECT_NE(p.out().find(line), std::string::npos) << line;
  }
}

TEST(Window, RefusedEverywhereEndsTheStartWithTheReasons) {
  TempFolder home;
  const auto missing = (home.path() / "missing").string();
  auto env = home.xdg_env();
  env.insert(env.end(), {"XDG_RUNTIME_DIR", "TMPDIR=" + missing});
  OmvelaProcess p({OMVELA_BINARY}, SpawnOptions{.program = OMVELA_NO_MEMFD,
                                                .env = env,
                                                .own_group = false,
                                                .stdout_file = {}});
  EXPECT_EQ(p.finish(std::chrono::seconds(60)), 101) << p.log();
  EXPECT_EQ(p.err(), "error while starting Omvela: cannot load the window: from memory: Function not implemented; from " +
                         missing + ": No such file or directory\n");
}

TEST(Window, BackendThatCannotBeBuiltEndsTheStart) {
  require_xvfb();
  TempFolder home;
  auto args = xvfb_args();
  args.insert(args.end(), {OMVELA_SHELL_FAKE, "--no-backend"});
  OmvelaProcess p(args,
                  SpawnOptions{.program = "xvfb-run", .env = home.xdg_env(), .own_group = true, .stdout_file = {}});
  EXPECT_EQ(p.finish(std::chrono::seconds(120)), 101) << p.log();
  EXPECT_NE(p.err().find("error while starting Omvela: no backend in this test"), std::string::npos) << p.log();
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    require_xvfb();
    if (IsSkipped()) return;
    if (!have_program("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed";
    driver_.emplace(home_);
    driver_->open_session(OMVELA_SHELL_FAKE, {"--demo"});
    // The page has listed its units once both have been drawn.
    wait_for_page("return document.querySelectorAll('#board [data-id]').length === 2");
  }

  void wait_for_page(const std::string& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (driver_->run(condition) == true) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the page never got to: " << condition << "\n" << driver_->page_shows();
  }

  TempFolder home_;
  std::optional<WebDriver> driver_;
};

TEST_F(Bridge, AnswersRejectsAndDeliversEventsInOrder) {
  // The page drew what list_units answered, names as text.
  EXPECT_EQ(driver_->run("return [...document.querySelectorAll('#board .strip__name')].map(b => b.textContent).sort()"),
            Json::array({"Stage <right>", "Stage left"}));
  EXPECT_EQ(driver_->get("/url"), "omvela://app/index.html");
  EXPECT_EQ(driver_->get("/title"), "Omvela Pro Configurator by Kavrel Ltd — www.kavrel.com");

  const auto units = driver_->run_async("omvelaBridge.invoke('list_units').then(arguments[0])");
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[1]["id"], "127.0.0.1:10002");

  // A rejection is the backend's text as a plain string, whichever thread answered.
  const std::string settle = "const done = arguments[arguments.length - 1];"
                             "omvelaBridge.invoke(arguments[0], arguments[1])"
                             ".then(v => done(['resolved', v]), e => done([typeof e, e]));";
  EXPECT_EQ(driver_->run_async(settle, {"apply", {{"id", "10.0.0.9:10001"}}}),
            Json::array({"string", "unknown unit 10.0.0.9:10001"}));
  EXPECT_EQ(driver_->run_async(settle, {"set_size", Json::object()}),
            Json::array({"string", "Command set_size not found"}));
  EXPECT_EQ(driver_->run_async(settle, {"apply", 5}),
            Json::array({"string", "invalid args for command `apply`: not an object"}));
  // A backend call that throws is answered with the error; the window lives on.
  EXPECT_EQ(driver_->run_async(settle, {"wifi_restart", Json::object()}),
            Json::array({"string", "internal error: the scripted backend broke"}));

  // Three events sent from a backend thread reach the page as data, in order, before
  // the answer of the command that sent them.
  const auto events = driver_->run_async(R"(
    const done = arguments[0]; const got = [];
    omvelaBridge.listen('unit', r => got.push(r))
      .then(() => omvelaBridge.invoke('start_demo'))
      .then(answer => done({ answer, got }));)");
  EXPECT_EQ(events["answer"], nullptr);
  ASSERT_EQ(events["got"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events["got"][i]["event"], "unit");
    EXPECT_EQ(events["got"][i]["payload"]["seq"], 3 + i);
    EXPECT_EQ(events["got"][i]["payload"]["name"], "Demo \"unit\" </script>");
  }
  wait_for_page("return document.querySelectorAll('#board [data-id]').length === 5");

  EXPECT_EQ(driver_->run_async("omvelaBridge.requestUserAttention(1).then(arguments[0])"), nullptr);

  // The page loaded without a single policy refusal; an inline script is refused, and
  // the refusal shows in the app's log.
  EXPECT_EQ(driver_->output().find("content security policy"), std::string::npos) << driver_->output();
  EXPECT_EQ(driver_->run("const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
                         "document.body.append(s); return window.inlineRan === true"),
            false);
  EXPECT_TRUE(driver_->wait_for_output("content security policy: script-src-elem refused inline", std::chrono::seconds(60)));

  // A picture of the window with the scripted units, after two frames have painted.
  driver_->run_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()))");
  const auto png = driver_->get("/screenshot").get<std::string>();
  std::string bytes(boost::beast::detail::base64::decoded_size(png.size()), '\0');
  bytes.resize(boost::beast::detail::base64::decode(bytes.data(), png.data(), png.size()).first);
  std::filesystem::create_directories(OMVELA_ARTIFACTS);
  std::ofstream(std::string(OMVELA_ARTIFACTS) + "/shell-window.png", std::ios::binary) << bytes;
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
}

// A burst of events from a backend thread, half of it sent before the command's answer:
// every event reaches the listener, each as a call of its own, in order, the first half
// before the answer; and the window hands them over in fewer calls than events. The
// events of one call share one task, so a microtask queued by the first of them runs
// only after the last: counting the runs of such microtasks counts the calls.
TEST_F(Bridge, BurstOfEventsArrivesWholeInOrderInFewerCalls) {
  constexpr int kBurst = 400;
  const auto burst = driver_->run_async(R"(
    const count = arguments[0], done = arguments[1];
    const seqs = []; let calls = 0, inCall = false, beforeAnswer = -1;
    const finish = () => { if (seqs.length === count && beforeAnswer !== -1) done({ seqs, calls, beforeAnswer }); };
    omvelaBridge.listen('unit', (r) => {
      if (r.payload.name !== 'Burst') return;
      if (!inCall) { inCall = true; calls += 1; queueMicrotask(() => { inCall = false; }); }
      seqs.push(r.payload.seq);
      finish();
    }).then(() => omvelaBridge.invoke('find_units', { seconds: count }))
      .then((answer) => { beforeAnswer = answer === count ? seqs.length : -2; finish(); });)",
                                        {kBurst});
  ASSERT_EQ(burst["seqs"].size(), std::size_t{kBurst});
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(burst["seqs"][i], i);
  EXPECT_GE(burst["beforeAnswer"].get<int>(), kBurst / 2);
  EXPECT_GE(burst["calls"].get<int>(), 1);
  EXPECT_LT(burst["calls"].get<int>(), kBurst);
  // The page's own listener took the burst's unit onto the board.
  wait_for_page("return [...document.querySelectorAll('#board [data-id]')].length === 3");
}

TEST_F(Bridge, ForeignPagesAndNewWindowsAreRefused) {
  for (const char* where : {"http://127.0.0.1:9/", "omvela://elsewhere/index.html", "data:text/html,hello",
                            "file:///etc/hostname", "about:blank"}) {
    driver_->run("location.href = arguments[0]", {where});
    // A navigation that went ahead would have replaced the page by now.
    driver_->run_async("setTimeout(arguments[0], 500)");
    EXPECT_EQ(driver_->get("/url"), "omvela://app/index.html") << where;
  }
  EXPECT_TRUE(driver_->wait_for_output("refused to leave the app for omvela://elsewhere/index.html", std::chrono::seconds(60)));
  EXPECT_EQ(driver_->run("return window.open('omvela://app/index.html') === null"), true);
  // A link that asks for a new window, clicked like a user would.
  driver_->run("const a = document.createElement('a'); a.id = 'away'; a.target = '_blank';"
               "a.href = 'omvela://app/index.html'; a.textContent = 'away'; document.body.append(a);");
  const auto link = driver_->run("return document.getElementById('away')");
  driver_->post("/element/" + link.begin().value().get<std::string>() + "/click", Json::object());
  EXPECT_TRUE(driver_->wait_for_output("refused to open a new window", std::chrono::seconds(60)));
  EXPECT_EQ(driver_->get("/window/handles").size(), 1u);
  // A frame inside the page, even of the app's own page, never loads, so nothing but
  // the main frame can reach the bridge.
  driver_->run("const f = document.createElement('iframe'); f.id = 'inner'; f.src = 'omvela://app/index.html';"
               "document.body.append(f);");
  EXPECT_TRUE(driver_->wait_for_output("refused a frame for omvela://app/index.html", std::chrono::seconds(60)));
  EXPECT_EQ(driver_->run("const d = document.getElementById('inner').contentDocument;"
                         "return !d || !d.getElementById('board')"),
            true);
  // The page itself still reaches the backend.
  EXPECT_EQ(driver_->run_async("omvelaBridge.invoke('list_units').then(u => arguments[0](u.length))"), 2);
  // The backend may end the app from any thread; the exit hook still runs.
  // Sent after this script has returned: an app gone before the driver had its answer
  // would fail the script call itself.
  driver_->run("setTimeout(() => omvelaBridge.invoke('update_restart'), 200)");
  EXPECT_TRUE(driver_->wait_for_output("exit hook ran", std::chrono::seconds(30)));
}

TEST_F(Bridge, LocalStorageSurvivesARestart) {
  driver_->run("localStorage.setItem('omvela.sound', 'true')");
  driver_->close_session();
  EXPECT_TRUE(driver_->wait_for_output("exit hook ran", std::chrono::seconds(30)));
  driver_->open_session(OMVELA_SHELL_FAKE, {"--demo"});
  wait_for_page("return document.querySelectorAll('#board [data-id]').length === 2");
  EXPECT_EQ(driver_->run("return localStorage.getItem('omvela.sound')"), "true");
}

}  // namespace
}  // namespace omvela::testing
