// The Linux update framework end to end on this machine: an install in a temporary
// data folder, a signed release list on a local HTTPS feed, the download, the
// helper process that applies it after the app has ended, and every refusal.
#include "build_settings.hpp"
#include "gui/tests/fake_update_manager.hpp"
#include "gui/tests/https_feed_server.hpp"
#include "gui/src/install/apply.hpp"
#include "gui/src/install/hook.hpp"
#include "gui/src/install/https_fetch.hpp"
#include "gui/src/install/linux_updates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

// Runs an updater and its helper processes against an install in a temporary folder and an HTTPS
// server held by the test. The fixture writes a shell script as the old program, installs it
// through the start-up hook, and signs the releases that the server hands out. A test then calls
// check() on an updater, which reads the feed and leaves a package and its record in the packages
// folder. Applying that package takes a second process, so the test starts its own executable
// again, and main answers the hook's arguments before any test runs. Both processes derive the
// same signing key from a fixed seed, and they meet only through files: the layout, the update log
// and the mark file. The tests without the fixture check address parsing, JSON depth and desktop
// entry quoting directly.
extern char** environ;

namespace omvela::install {
namespace {

using namespace std::chrono_literals;
using app::testing::RecordingHost;
using omvela::testing::HttpsFeedServer;
using omvela::testing::TestCertificates;

// The tests hold only while the built version sorts below 0.2.0, because kNew must count as an
// update to it.
const std::string kOld = build::kVersion;  // the version the tests install first
const std::string kNew = "0.2.0";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops the first 22 characters of each line, so that log lines compare by the text after them. A
// line of 22 characters or fewer is kept whole.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > 22 ? line.substr(22) : line);
  return out;
}

// A stand-in for a version of the program: a script that notes its version and
// arguments in the file $OMVELA_TEST_MARK.
std::string program_text(const std::string& version) {
  // The script appends, so each run leaves a line of its own in the mark file. Without arguments
  // "$*" is empty and the line keeps a trailing space, as in "0.2.0 ". The last two characters are
  // the closing quote and the newline, and the tampering tests overwrite that quote.
  return "#!/bin/sh\necho \"" + version + " $*\" >> \"$OMVELA_TEST_MARK\"\n";
}

// Polls every 20 ms for up to 60 s, since helper processes finish in their own time. The last call
// after the loop catches a condition that came true during the final sleep.
bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// An Ed25519 pair in the two forms the framework takes: raw secret bytes for sign_release, and hex
// text for the public key in the options.
struct SigningKey {
  std::vector<std::uint8_t> secret;
  std::string public_hex;

  // Makes a fresh random pair on each call, for a signer that the built-in key must not accept.
  // The context is freed here; the key passes to of(), which frees it.
  static SigningKey make() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return of(key);
  }
  // The key this test program is built with, as a release build carries its signer's:
  // the apply helper it starts verifies with this one and no other.
  static const SigningKey& built_in() {
    // Built once, on first use. The seed bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, so they fit a
    // byte and are the same in every process. That lets a helper started from this executable
    // verify what the test signed.
    static const SigningKey k = [] {
      std::array<std::uint8_t, 32> seed{};
      for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
      return of(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    }();
    return k;
  }

 private:
  // Takes ownership of the key and frees it once both halves are copied out.
  static SigningKey of(EVP_PKEY* key) {
    SigningKey out;
    std::size_t len = 32;
    out.secret.resize(32);
    EVP_PKEY_get_raw_private_key(key, out.secret.data(), &len);
    std::uint8_t pub[32];
    // OpenSSL uses the length both ways: the buffer's size going in, the bytes written coming out.
    // It is set again before the second call.
    len = 32;
    EVP_PKEY_get_raw_public_key(key, pub, &len);
    // Two digits per byte, so 0x0a becomes "0a" and the 32 bytes always give 64 characters.
    for (auto b : pub) out.public_hex += fmt::format("{:02x}", b);
    EVP_PKEY_free(key);
    return out;
  }
};

// A process standing for the running app: the apply step waits for it to end.
struct AppProcess {
  // 0 means that no process is held.
  pid_t pid = 0;
  AppProcess() {
    // The argument vector wants writable char pointers, so these are arrays and not string
    // literals. The 300 seconds outlast the 60 that eventually() waits.
    char sleep[] = "/bin/sleep", secs[] = "300";
    char* argv[] = {sleep, secs, nullptr};
    posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ);
  }
  // Ends the process and reaps it. An ended child keeps its pid until it is waited for, so without
  // waitpid it could still look alive to a helper watching that pid.
  void end() {
    // A pid of 0 or -1 would make kill signal the process group or every process it may reach. The
    // check also makes a second call, such as the destructor's after a test called end(), do
    // nothing.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Marks the process as gone, so that a reused pid is not signalled later.
    pid = 0;
  }
  ~AppProcess() { end(); }
};

// Fixture in two layers: the certificates and the key are made once for the suite, while the
// folder, the install and the server are new for each test.
class UpdateFramework : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pid in the name keeps two runs of the test program at the same time out of each other's
    // folders.
    base = fs::temp_directory_path() / ("omvela-update-fw-" + std::to_string(::getpid()));
    certs = new TestCertificates(TestCertificates::make(base / "tls"));
    key = new SigningKey(SigningKey::built_in());
  }
  static void TearDownTestSuite() {
    delete certs;
    delete key;
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  void SetUp() override {
    // Each test works in a folder of its own name, emptied first, so that no log, mark or package
    // from an earlier run is found.
    dir = base / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The install hook is given no layout, so the environment must point at this data folder
    // before install_old() runs. The program scripts find the mark file through the environment as
    // well.
    layout = Layout::under(dir / "data");
    ::setenv("XDG_DATA_HOME", layout.data.c_str(), 1);
    ::setenv("OMVELA_TEST_MARK", (dir / "mark").c_str(), 1);
    server = std::make_unique<HttpsFeedServer>(*certs);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the hook copies it.
    std::ofstream(dir / "old") << program_text(kOld);
    // Comes last because it needs the folder, the environment and the old script. A failed
    // assertion inside it is fatal, and GoogleTest then skips the test's body.
    install_old();
  }
  void TearDown() override { server.reset(); }

  // The install hook puts the copy in place, as `omvela --omv-hook-install` does.
  void install_old() {
    std::string from = (dir / "old").string();
    std::vector<std::string> args{"omvela", std::string(kHookInstall), "--from", from};
    // These pointers reach into the strings of args, so args must be complete before they are
    // taken and must outlive the call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // 0 says that the hook handled the arguments and the process would end with success. An empty
    // result would mean that the app should open.
    ASSERT_EQ(run_startup_hook(int(argv.size()), argv.data()), 0);
    ASSERT_EQ(current_version(layout), kOld);
  }

  // A signed release of `version` whose package is `body`, served by the feed.
  app::ReleaseRecord publish(const std::string& version, const std::string& body,
                             const std::string& platform = std::string(platform_name()),
                             const SigningKey* signer = nullptr) {
    // The signature is made after the other fields are filled. A test that changes the size
    // afterwards gets a signature error, while one that changes only the url still gets its
    // download.
    app::ReleaseRecord r;
    r.version = version;
    r.platform = platform;
    // A relative address: read against the feed at /updates, "omvela-0.2.0" becomes /omvela-0.2.0,
    // the route set below.
    r.url = "omvela-" + version;
    r.size = body.size();
    // The digest is taken from a file, so the body goes to disk first. Each call overwrites the
    // same scratch file.
    std::ofstream(dir / "pkg") << body;
    r.sha256 = *sha256_file(dir / "pkg");
    r.signature = *sign_release(r, (signer ? signer : key)->secret);
    // Sets the sound answer for this address. A test that wants a faulty answer must replace the
    // route after calling publish(), or this line would undo it.
    server->route("/" + r.url, {200, body});
    return r;
  }
  void serve_feed(const std::vector<app::ReleaseRecord>& releases) {
    nlohmann::json list = nlohmann::json::array();
    // The record comes as JSON text and is parsed again, so that it goes into the list as an
    // object and not as a quoted string.
    for (auto& r : releases) list.push_back(nlohmann::json::parse(release_to_json(r)));
    server->route("/updates", {200, nlohmann::json{{"releases", list}}.dump()});
  }

  // Options for an updater running from the installed old version. By default the app is this test
  // process, which stays alive during the test; tests that apply an update on exit pass the pid of
  // an AppProcess instead.
  FrameworkOptions options(pid_t app_pid = ::getpid()) {
    FrameworkOptions o;
    o.data_folder = layout.data;
    // A path inside the layout is what makes the updater a managed one;
    // CopyOutsideTheLayoutIsNotManaged sets another path to show the difference.
    o.executable = layout.executable(kOld);
    o.helper = "/proc/self/exe";  // this test program answers the hook's arguments too
    o.public_key = key->public_hex;
    o.app_pid = app_pid;
    // The feed server's certificate comes from the test's own authority, so the fetch has to be
    // told to trust it.
    o.fetch.ca_file = certs->ca;
    o.fetch.connect = 20s;
    return o;
  }
  // An empty feed stands for the current server's /updates. For a managed copy, creating the
  // updater already writes a "started" line to the log and picks up a waiting download.
  std::shared_ptr<app::Updater> updater(FrameworkOptions o, std::string feed = {}) {
    app::UpdaterOptions u;
    u.feed = feed.empty() ? server->url("/updates") : feed;
    u.log_dir = layout.logs();
    return app::Updater::create(host, update_manager_factory(std::move(o)), u);
  }
  // Names in the packages folder. A folder that does not exist sets the error code and gives an
  // empty list, the same answer as an empty folder.
  std::vector<std::string> packages() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(layout.packages(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::ranges::sort(out);
    return out;
  }

  // Static because GoogleTest makes a new fixture object for each test, while these three last for
  // the whole suite.
  static inline fs::path base;
  static inline TestCertificates* certs = nullptr;
  // Signs in publish() when the test names no other signer, and its public half goes into
  // options().
  static inline SigningKey* key = nullptr;
  fs::path dir;
  Layout layout;
  std::unique_ptr<HttpsFeedServer> server;
  // Keeps the events and exit requests that the updater sends to the app, for the tests to read
  // back.
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST_F(UpdateFramework, NewerReleaseIsInstalledOnExitAndStartsNextTime) {
  // The filler is one long shell comment, so the script still runs while the download is large
  // enough to report progress in several steps.
  const auto body = program_text(kNew) + std::string(200000, '#') + "\n";
  auto release = publish(kNew, body);
  // Only one of the three fits: 0.1.0 is not newer, and 9.0.0 is the highest but belongs to
  // another platform.
  serve_feed({publish("0.1.0", "old\n"), release, publish("9.0.0", "other platform\n", "linux-mips")});
  AppProcess app;
  auto u = updater(options(app.pid));
  ASSERT_TRUE(u->managed());
  EXPECT_EQ(u->status().version, kOld);

  u->check();
  auto view = u->status();
  EXPECT_EQ(phase_word(view.phase), "ready") << view.error.value_or("");
  EXPECT_EQ(view.ready, kNew);
  EXPECT_EQ(view.percent, 100);
  // Progress must arrive in more than two steps and never go backwards. The updater's final state
  // alone would not show that.
  std::vector<std::int16_t> percents;
  for (auto& [name, v] : host->events())
    if (v["phase"] == "downloading") percents.push_back(v["percent"].get<std::int16_t>());
  EXPECT_GT(percents.size(), 2u);
  EXPECT_TRUE(std::ranges::is_sorted(percents));
  EXPECT_EQ(packages(), (std::vector<std::string>{"omvela-0.2.0.json", "omvela-0.2.0.pkg"}));

  // A second run of this version would find the download waiting.
  EXPECT_EQ(phase_word(updater(options(app.pid))->status().phase), "ready");

  // The helper started here waits for app.pid to end, which is why the old version is still
  // current on the next check.
  u->install_on_exit();
  // Nothing changes while the app runs.
  EXPECT_EQ(current_version(layout), kOld);
  app.end();
  ASSERT_TRUE(eventually([&] { return current_version(layout) == kNew; }));
  // A wait of its own, because the package files may still be there for a moment after the current
  // version has switched.
  ASSERT_TRUE(eventually([&] { return packages().empty(); }));
  EXPECT_EQ(read_file(layout.current_executable()), body);
  // The old version's files stay in place beside the new ones.
  EXPECT_TRUE(fs::exists(layout.executable(kOld)));
  EXPECT_NE(read_file(layout.record_file()).find("\"0.2.0\""), std::string::npos);

  // Started next time: the desktop entry's command is the new version.
  EXPECT_NE(read_file(layout.desktop_entry()).find(layout.current_executable().string()), std::string::npos);
  ASSERT_EQ(std::system(fmt::format("\"{}\" --next", layout.current_executable().string()).c_str()), 0);
  // A single line proves that installing on exit did not start the new version by itself: the only
  // run is the one with --next.
  EXPECT_EQ(read_file(dir / "mark"), "0.2.0 --next\n");
  // From here the test plays the new version's first run, with the executable that is now current.
  auto next = options();
  next.executable = layout.current_executable();
  auto v2 = updater(next);
  EXPECT_EQ(v2->status().version, kNew);
  v2->check();
  EXPECT_EQ(phase_word(v2->status().phase), "current");

  auto feed = server->url("/updates");
  // The whole log in order. The second "started" line comes from the extra updater made while the
  // download waited, and the last check adds no line because it finds nothing newer.
  EXPECT_EQ(lines_of(layout.logs() / "update.log"), (std::vector<std::string>{
                                                         "Omvela " + kOld + " started; feed " + feed,
                                                         "Downloading 0.2.0",
                                                         "0.2.0 downloaded; ready to install",
                                                         "Omvela " + kOld + " started; feed " + feed,
                                                         "Installing 0.2.0 on exit",
                                                         "0.2.0 installed",
                                                         "Omvela 0.2.0 started; feed " + feed,
                                                     }));
}

TEST_F(UpdateFramework, RestartStartsTheNewVersionOnceTheAppHasEnded) {
  serve_feed({publish(kNew, program_text(kNew))});
  AppProcess app;
  auto u = updater(options(app.pid));
  u->check();
  ASSERT_EQ(phase_word(u->status().phase), "ready");
  ASSERT_TRUE(u->restart_into_update());
  // The host only records the request to exit with code 0. The process standing for the app must
  // still be ended by hand before the helper goes on.
  EXPECT_EQ(host->exits(), std::vector<int>{0});
  app.end();
  // The new script writes the mark when it runs, so the file's existence shows that the helper
  // started it.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "mark"); }));
  // The space before the newline is the empty argument list: the new version was started without
  // arguments.
  EXPECT_EQ(read_file(dir / "mark"), "0.2.0 \n");
  EXPECT_EQ(current_version(layout), kNew);
}

TEST_F(UpdateFramework, RefusalsInstallNothing) {
  // Each case runs on this test's install; the feed is rebuilt per case.
  struct Case {
    const char* name;
    // A part of the expected message; an empty string means that no error may be reported.
    const char* error;
    std::string phase;
    // Sets the server's routes for the case and returns the feed address to check.
    std::function<std::string()> arrange;
  };
  auto body = program_text(kNew);
  std::vector<Case> cases = {
      {"no newer release", "", "current",
       [&] {
         // A release equal to the installed version is not an update either.
         serve_feed({publish("0.1.0", "x\n"), publish(kOld, "y\n")});
         return server->url("/updates");
       }},
      {"empty feed", "", "current",
       [&] {
         serve_feed({});
         return server->url("/updates");
       }},
      {"feed missing", "answered HTTP 404 Not Found", "failed", [&] { return server->url("/nothing-here"); }},
      {"feed not a release list", "the release feed has no \"releases\" list", "failed",
       [&] {
         server->route("/updates", {200, "{\"items\":[]}"});
         return server->url("/updates");
       }},
      {"truncated package", "ended before the whole answer arrived", "failed",
       [&] {
         auto r = publish(kNew, body);
         // The third value ends the answer early, here after half of the body.
         server->route("/" + r.url, {200, body, body.size() / 2});
         serve_feed({r});
         return server->url("/updates");
       }},
      {"tampered package", "does not match its signed SHA-256", "failed",
       [&] {
         auto r = publish(kNew, body);
         auto evil = body;
         // Swaps the script's closing quote for an X. The length stays as signed, so only the
         // digest can tell the two apart.
         evil[evil.size() - 2] = 'X';
         server->route("/" + r.url, {200, evil});
         serve_feed({r});
         return server->url("/updates");
       }},
      {"package longer than signed", "more than the", "failed",
       [&] {
         auto r = publish(kNew, body);
         // The extra line follows a body that is correct up to its signed size, so the refusal
         // comes from the length.
         server->route("/" + r.url, {200, body + "rm -rf ~\n"});
         serve_feed({r});
         return server->url("/updates");
       }},
      {"unsigned release", "release 0.2.0 is not signed", "failed",
       [&] {
         auto r = publish(kNew, body);
         r.signature.clear();
         serve_feed({r});
         return server->url("/updates");
       }},
      {"signature of other facts", "signature of release 0.2.0 does not verify", "failed",
       [&] {
         auto r = publish(kNew, body);
         // The size was signed as it stood before, so the record no longer matches its signature
         // although the package itself is unchanged.
         r.size += 1;
         serve_feed({r});
         return server->url("/updates");
       }},
      {"package missing", "answered HTTP 404", "failed",
       [&] {
         auto r = publish(kNew, body);
         server->route("/" + r.url, {404, "gone"});
         serve_feed({r});
         return server->url("/updates");
       }},
      {"plain http refused", "the update feed must be an https:// address, not http://", "failed",
       [&] {
         serve_feed({publish(kNew, body)});
         auto url = server->url("/updates");
         return "http://" + url.substr(8);
       }},
      {"redirect to plain http refused", "the update feed must be an https:// address, not http://", "failed",
       [&] {
         serve_feed({publish(kNew, body)});
         // The first address is a proper https one, so this shows that the scheme is checked again
         // on the redirect's target.
         server->route("/moved", {.status = 302, .location = "http://" + server->url("/updates").substr(8)});
         return server->url("/moved");
       }},
      // The feed is sound; its release names a package that would be read in clear.
      {"package at a plain http address refused", "the release's package address must be https://, not http://",
       "failed",
       [&] {
         auto r = publish(kNew, body);
         r.url = "http://" + server->url("/" + r.url).substr(8);
         serve_feed({r});
         return server->url("/updates");
       }},
      {"package redirected to plain http refused", "the release's package address must be https://, not http://",
       "failed",
       [&] {
         auto r = publish(kNew, body);
         server->route("/" + r.url, {.status = 302, .location = "http://" + server->url("/" + r.url).substr(8)});
         serve_feed({r});
         return server->url("/updates");
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the events of the case before, as the host is shared by all of them.
    host->clear();
    // The routes must be in place, and the address known, before the updater is made.
    auto feed = c.arrange();
    auto u = updater(options(), feed);
    u->check();
    auto view = u->status();
    EXPECT_EQ(phase_word(view.phase), c.phase);
    if (*c.error)
      EXPECT_NE(view.error.value_or("").find(c.error), std::string::npos) << view.error.value_or("(none)");
    else
      EXPECT_FALSE(view.error);
    EXPECT_EQ(view.ready, std::nullopt);
    // Also guards the next case: a package left behind would make the next updater start out as
    // ready.
    EXPECT_TRUE(packages().empty());
    EXPECT_EQ(current_version(layout), kOld);
  }
}

// A release host's redirect may point anywhere, at any length: the
// error quotes the address cleaned and cut, as a module's error lines are.
TEST_F(UpdateFramework, ARedirectsAddressIsQuotedCleanedAndCut) {
  serve_feed({publish(kNew, program_text(kNew))});
  // The address is over 5000 characters long, nearly all of them the letter a, so the cut must
  // fall among those letters.
  const std::string far = "http://" + server->url("/").substr(8) + std::string(5000, 'a');
  server->route("/moved", {.status = 302, .location = far});
  auto u = updater(options(), server->url("/moved"));
  u->check();
  auto error = u->status().error.value_or("");
  EXPECT_TRUE(error.starts_with("the update feed must be an https:// address, not http://")) << error;
  // The error ends in a few of the letters and an ellipsis, which shows that the address was
  // shortened and not dropped.
  EXPECT_TRUE(error.ends_with("aaa\u2026")) << error;
  // Counts bytes, of which the ellipsis takes three in UTF-8.
  EXPECT_LT(error.size(), 300u) << error.size();
}

// Entries the feed holds beside a good release, unreadable to this version, are
// skipped with a line in the log; the good one is still downloaded.
TEST_F(UpdateFramework, UnreadableReleasesAreSkippedAndTheRestUsed) {
  auto good = nlohmann::json::parse(release_to_json(publish(kNew, program_text(kNew))));
  // Three entries: an object with nothing but a version, the good release, and a plain string. The
  // first claims the highest version, so it would win if it were not skipped.
  auto feed = nlohmann::json{{"releases", {{{"version", "9.9.9"}}, good, "not a release"}}};
  server->route("/updates", {200, feed.dump()});
  auto u = updater(options());
  u->check();
  EXPECT_EQ(phase_word(u->status().phase), "ready") << u->status().error.value_or("");
  EXPECT_EQ(u->status().ready, kNew);
  // Entries are counted from 1 in the log, so the good release in the middle is number 2 and the
  // skipped ones are 1 and 3.
  auto log = lines_of(layout.logs() / "update.log");
  EXPECT_NE(std::ranges::find(log, "Skipped release 1 of the feed: a release lacks one of version, platform, url, "
                                   "sha256, signature"),
            log.end());
  EXPECT_NE(std::ranges::find(log, "Skipped release 3 of the feed: a release is not a JSON object"), log.end());
}

TEST_F(UpdateFramework, ClosingTheAppEndsADownloadAndKeepsNothing) {
  const auto body = program_text(kNew) + std::string(300000, '#') + "\n";
  auto r = publish(kNew, body);
  // The transfer has to be still under way when the stop comes, so the route gives out only a
  // third of the body.
  server->route("/" + r.url, {200, body, body.size() / 3, true});
  serve_feed({r});
  auto u = updater(options());
  // check() returns only when the download has ended, so it runs on a thread of its own while this
  // one watches the status.
  std::thread checking([&] { u->check(); });
  ASSERT_TRUE(eventually([&] {
    auto v = u->status();
    return v.phase == app::UpdatePhase::Downloading && v.percent > 0;
  }));
  // The stop takes no updater, so it holds for the whole process. It is lifted only after the
  // join: lifting it sooner could let the download carry on, and leaving it set would fail the
  // transfers of later tests.
  stop_transfers();
  checking.join();
  allow_transfers();
  EXPECT_EQ(phase_word(u->status().phase), "failed");
  EXPECT_NE(u->status().error.value_or("").find("the app is closing"), std::string::npos) << *u->status().error;
  EXPECT_TRUE(packages().empty());
  // With no download ready there is nothing to install, so this must leave the old version
  // current.
  u->install_on_exit();
  EXPECT_EQ(current_version(layout), kOld);
}

// A feed is read only from a server whose certificate comes from a trusted authority
// and lists the feed's host among its subject alternative names.
TEST_F(UpdateFramework, CertificatesAreCheckedForTheirAuthorityAndTheHostsTheyName) {
  struct Case {
    const char* name;
    std::optional<TestCertificates::Issued> certificate;  // absent: the feed server's own
    std::string host;                                    // empty: the server's address
    bool other_authority;
    const char* error;  // empty: the release is downloaded
  };
  const Case cases[] = {
      {"from the trusted authority for its address", std::nullopt, "", false, ""},
      {"from another authority", std::nullopt, "", true, "is not trusted: unable to get local issuer certificate"},
      {"the host name in subjectAltName", certs->issue("named", "localhost", "DNS:localhost"), "localhost", false,
       ""},
      {"the host name only in the subject's common name", certs->issue("common-name", "localhost", ""), "localhost",
       false, "is not trusted: hostname mismatch"},
      {"another address in subjectAltName", certs->issue("elsewhere", "127.0.0.1", "IP:127.0.0.2"), "", false,
       "is not trusted: IP address mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new server with its own certificate. Routes belong to the server, so the
    // feed is published after this.
    if (c.certificate) server = std::make_unique<HttpsFeedServer>(*c.certificate);
    else server = std::make_unique<HttpsFeedServer>(*certs);
    serve_feed({publish(kNew, program_text(kNew))});
    auto o = options();
    // The server stays the same and the trust changes: the client knows only another authority and
    // finds no issuer for the certificate.
    if (c.other_authority) o.fetch.ca_file = certs->other_ca;
    auto u = updater(o, server->url("/updates", c.host));
    u->check();
    const auto view = u->status();
    if (*c.error) {
      EXPECT_EQ(phase_word(view.phase), "failed");
      EXPECT_NE(view.error.value_or("").find(c.error), std::string::npos) << view.error.value_or("(none)");
      EXPECT_TRUE(packages().empty());
    } else {
      EXPECT_EQ(phase_word(view.phase), "ready") << view.error.value_or("");
      // Removes the download, or the next updater would find it waiting and be ready without
      // having read the feed.
      fs::remove_all(layout.packages());
    }
  }
}

TEST_F(UpdateFramework, CopyOutsideTheLayoutIsNotManaged) {
  auto o = options();
  // This script lies beside the data folder, not inside the layout.
  o.executable = dir / "old";
  auto u = updater(o);
  EXPECT_FALSE(u->managed());
  EXPECT_EQ(u->status().version, build::kVersion);
  EXPECT_FALSE(fs::exists(layout.logs() / "update.log"));
}

TEST_F(UpdateFramework, WaitingDownloadIsAppliedAtStartOnlyWhenItVerifies) {
  serve_feed({publish(kNew, program_text(kNew))});
  auto u = updater(options());
  u->check();
  ASSERT_EQ(phase_word(u->status().phase), "ready");

  // Changed on disk after its download: refused and cleared away.
  std::ofstream(layout.package_file(kNew), std::ios::app) << "";
  {
    // Reads the whole package before the stream below empties the file, and changes one character
    // so that the length stays as signed.
    auto text = read_file(layout.package_file(kNew));
    text[text.size() - 2] = 'Z';
    std::ofstream(layout.package_file(kNew), std::ios::binary) << text;
  }
  // Three outcomes are told apart: an error for a refused package, an empty value when nothing
  // waits, and the path of the program to start after an install.
  auto refused = apply_waiting_update(layout, layout.executable(kOld), key->public_hex);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("does not match its signed SHA-256"), std::string::npos);
  EXPECT_EQ(current_version(layout), kOld);
  EXPECT_TRUE(packages().empty());

  // The refused package was deleted, so the update has to be downloaded again before it can be
  // applied.
  u = updater(options());
  u->check();
  auto next = apply_waiting_update(layout, layout.executable(kOld), key->public_hex);
  // The first test rules out an error, the second the case that nothing was waiting.
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, layout.current_executable());
  EXPECT_EQ(current_version(layout), kNew);
  // Nothing waits any more.
  EXPECT_EQ(*apply_waiting_update(layout, layout.current_executable(), key->public_hex), std::nullopt);
}

TEST_F(UpdateFramework, TwoCopiesApplyingAtOnceSwitchOnce) {
  serve_feed({publish(kNew, program_text(kNew))});
  auto u = updater(options());
  u->check();
  ASSERT_EQ(phase_word(u->status().phase), "ready");
  // Holds both helpers back until it ends, so that they reach the install at nearly the same time.
  AppProcess app;
  std::vector<pid_t> helpers;
  for (int i = 0; i < 2; ++i) {
    auto args = apply_step_arguments(layout, app.pid, kNew, false, {});
    helpers.push_back(*start_detached("/proc/self/exe", args));
  }
  app.end();
  for (auto pid : helpers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The helper that comes second finds the version in place and counts that as success, not as
    // an error.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(current_version(layout), kNew);
  auto log = lines_of(layout.logs() / "update.log");
  // One line of each kind shows that a single helper made the switch and the other noticed it.
  EXPECT_EQ(std::ranges::count(log, std::string("0.2.0 installed")), 1);
  EXPECT_EQ(std::ranges::count(log, std::string("0.2.0 was already installed")), 1);
}

// A feed or a stored record nested a hundred thousand levels deep is refused before it
// is read, in arrays and in objects alike.
TEST(ReleaseRecords, NestingPastTheLimitIsRefused) {
  std::string objects, arrays(100'000, '[');
  for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
  // The innermost value and the matching closing braces make the text valid JSON, so its depth is
  // the only reason to refuse it.
  objects.append("1").append(100'000, '}');
  arrays.append(100'000, ']');
  for (const auto& deep : {objects, arrays}) {
    auto feed = parse_feed(fmt::format(R"({{"releases":[{}]}})", deep));
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error(), "the release feed is not valid: JSON nested deeper than 64 levels");
    // The depth counts even in a field that the record has no use for.
    auto record = release_from_json(fmt::format(R"({{"version":"0.2.0","extra":{}}})", deep));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "the release record is not valid: JSON nested deeper than 64 levels");
  }
}

// A feed and its packages may move on the server, or to another server: a redirect is
// read against the address that answered it, and a release's address against the
// address the feed finally came from, as a browser reads a link.
TEST_F(UpdateFramework, MovedFeedAndPackageAreFollowed) {
  const auto body = program_text(kNew);
  // A second server on another loopback address. Its certificate names that address and comes from
  // the same authority, so the usual options accept it.
  HttpsFeedServer other(certs->issue("other-host", "127.0.0.2", "IP:127.0.0.2"), "127.0.0.2");
  auto feed_of = [&](app::ReleaseRecord r, const std::string& package) {
    // Changes the address after signing, on a copy of the record. The release is still accepted,
    // so a package may move without a new signature.
    r.url = package;
    auto list = nlohmann::json::array({nlohmann::json::parse(release_to_json(r))});
    return nlohmann::json{{"releases", list}}.dump();
  };
  struct Case {
    const char* name;
    std::function<std::string(const app::ReleaseRecord&)> arrange;  // the feed's first address
  };
  const Case cases[] = {
      {"301 to another path, the package beside the feed and moved again",
       [&](const app::ReleaseRecord& r) {
         // Read against /old/feed/updates, the two steps up lead to the root, which gives
         // /new/feed/updates?from=old.
         server->route("/old/feed/updates", {.status = 301, .location = "../../new/feed/updates?from=old"});
         // Read against the feed's new address this gives /new/pkg/omvela-0.2.0. The part after #
         // is not sent to the server.
         server->route("/new/feed/updates?from=old", {200, feed_of(r, "../pkg/" + r.url + "#package")});
         // Relative again, now to the package's own address: /new/pkg/moved/omvela-0.2.0.
         server->route("/new/pkg/" + r.url, {.status = 302, .location = "moved/" + r.url});
         server->route("/new/pkg/moved/" + r.url, {200, body});
         return server->url("/old/feed/updates");
       }},
      {"302 to another host and port, the package beside the feed",
       [&](const app::ReleaseRecord& r) {
         server->route("/updates", {.status = 302, .location = other.url("/releases/updates")});
         // The bare name must resolve to the other server's /releases/ folder. Read against the
         // first address it would lead back to this server.
         other.route("/releases/updates", {200, feed_of(r, r.url)});
         other.route("/releases/" + r.url, {200, body});
         return server->url("/updates");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = publish(kNew, body);
    // Only the moved places serve the package.
    server->route("/" + r.url, {404, "not here"});
    auto u = updater(options(), c.arrange(r));
    u->check();
    EXPECT_EQ(phase_word(u->status().phase), "ready") << u->status().error.value_or("");
    EXPECT_EQ(u->status().ready, kNew);
    EXPECT_EQ(packages(), (std::vector<std::string>{"omvela-0.2.0.json", "omvela-0.2.0.pkg"}));
    // Makes the second case download its own package and not find the first one's.
    fs::remove_all(layout.packages());
  }
}

TEST(FeedAddresses, OnlyHttpsWithAHostAndAPortIsRead) {
  struct Case {
    std::string_view url;
    std::string host;
    std::uint16_t port;
    std::string target;
  };
  // The scheme may be in capitals and the host keeps its spelling. A missing or empty port becomes
  // 443, a missing path becomes "/", the part after # is dropped, and an IPv6 host loses its
  // brackets.
  const Case good[] = {
      {"https://releases.example/updates", "releases.example", 443, "/updates"},
      {"HTTPS://Releases.example:8443", "Releases.example", 8443, "/"},
      {"https://releases.example?channel=beta#top", "releases.example", 443, "/?channel=beta"},
      {"https://releases.example:/updates", "releases.example", 443, "/updates"},
      {"https://[2001:db8::1]:8443/u?v=1", "2001:db8::1", 8443, "/u?v=1"},
      {"https://192.0.2.7/updates", "192.0.2.7", 443, "/updates"},
  };
  for (const auto& c : good) {
    auto got = parse_https_url(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.error();
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->target, c.target) << c.url;
  }
  struct Bad {
    std::string_view url;
    std::string_view error;
  };
  // Messages are compared whole. For an address with a login the quoted text leaves the name and
  // password out, so they do not reach a log. Port 0 and 65536 lie just outside the valid range.
  const Bad bad[] = {
      {"http://releases.example/updates",
       "the update feed must be an https:// address, not http://releases.example/updates"},
      {"ftp://releases.example/", "the update feed must be an https:// address, not ftp://releases.example/"},
      {"https://user:pw@releases.example/u", "https://releases.example/u: a login in the address is not supported"},
      {"https://releases.example:0/", "https://releases.example:0/ has no valid port"},
      {"https://releases.example:65536/", "https://releases.example:65536/ has no valid port"},
      {"https://releases.example:8o/", "https://releases.example:8o/ is not a valid address"},
      {"https://[2001:db8::1/u", "https://[2001:db8::1/u is not a valid address"},
      {"https:///updates", "https:///updates is not a valid address"},
      {"https:updates", "https:updates is not a valid address"},
      {"https://releases.example/a b", "https://releases.example/a b is not a valid address"},
      {"releases.example/updates", "releases.example/updates is not a valid address"},
  };
  for (const auto& b : bad) {
    auto got = parse_https_url(b.url);
    ASSERT_FALSE(got) << b.url;
    EXPECT_EQ(got.error(), b.error);
  }
}

TEST(FeedAddresses, ReleaseAddressesAreReadAgainstTheFeed) {
  // The last part of the path and the query are replaced by a plain name, so "omvela-0.2.0" lands
  // in /feeds/stable/. A reference of only "?v=2" keeps the path and changes the query.
  const std::string_view feed = "https://releases.example/feeds/stable/updates?v=1";
  struct Case {
    std::string_view reference;
    std::string_view want;  // or the error
    bool ok;
  };
  const Case cases[] = {
      {"omvela-0.2.0", "https://releases.example/feeds/stable/omvela-0.2.0", true},
      {"../omvela-0.2.0", "https://releases.example/feeds/omvela-0.2.0", true},
      {"/pkg/omvela-0.2.0", "https://releases.example/pkg/omvela-0.2.0", true},
      {"?v=2", "https://releases.example/feeds/stable/updates?v=2", true},
      {"omvela-0.2.0#linux", "https://releases.example/feeds/stable/omvela-0.2.0", true},
      {"//mirror.example/omvela-0.2.0", "https://mirror.example/omvela-0.2.0", true},
      {"https://mirror.example:8443/p", "https://mirror.example:8443/p", true},
      {"http://mirror.example/p", "the release's package address must be https://, not http://mirror.example/p", false},
      {"https://u@mirror.example/p", "https://mirror.example/p: a login in the address is not supported", false},
      {"omvela 0.2.0", "omvela 0.2.0 is not a valid address", false},
  };
  for (const auto& c : cases) {
    // The last argument chooses the wording, so that an error names the package's address and not
    // the feed's.
    auto got = resolve_url(feed, c.reference, AddressOf::Package);
    ASSERT_EQ(got.has_value(), c.ok) << c.reference << ": " << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), c.want);
  }
  // A plain feed is the feed's fault, whatever is read against it.
  EXPECT_EQ(resolve_url("http://releases.example/updates", "omvela-0.2.0", AddressOf::Package).error(),
            "the update feed must be an https:// address, not http://releases.example/updates");
}

// A package signed with another key never runs: the helper takes no key from its
// command line, and a build without a key of its own applies nothing.
TEST_F(UpdateFramework, ApplyHelperVerifiesOnlyWithTheKeyItWasBuiltWith) {
  const auto other = SigningKey::make();
  const auto body = program_text(kNew);
  auto r = publish(kNew, body, std::string(platform_name()), &other);
  // The files are put in place by hand as a finished download would leave them, because the
  // updater would refuse this signature before storing anything.
  fs::create_directories(layout.packages());
  std::ofstream(layout.package_file(kNew), std::ios::binary) << body;
  ASSERT_TRUE(write_file_atomically(layout.package_record(kNew), release_to_json(r)));

  auto keyless = apply_release(layout, kNew, "");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), "this build carries no release signing key, so it installs no update");
  // Refused for the missing key before the package is judged, so both files are still there for
  // the steps below.
  EXPECT_EQ(packages().size(), 2u);

  auto helper = [&](std::vector<std::string> extra) {
    // The pid is far above the highest that Linux gives out, so there is no app to wait for.
    std::vector<std::string> args{std::string(kHookApply), "--data", layout.data.string(), "--pid", "999999999",
                                  "--version", kNew};
    args.insert(args.end(), extra.begin(), extra.end());
    int status = 0;
    ::waitpid(*start_detached("/proc/self/exe", args), &status, 0);
    // -1 stands for a helper ended by a signal, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Code 2 means that the arguments were refused. Nothing was touched, so the package and its
  // record are still waiting.
  EXPECT_EQ(helper({"--key", other.public_hex}), 2);
  EXPECT_EQ(current_version(layout), kOld);
  EXPECT_EQ(packages().size(), 2u);

  // With proper arguments the helper gets as far as the signature, fails with code 1 and clears
  // the files. It has to come last, since the checks above need them.
  EXPECT_EQ(helper({}), 1);
  EXPECT_EQ(current_version(layout), kOld);
  EXPECT_TRUE(packages().empty());
  // The only line in the log: neither the call without a key nor the refused arguments wrote one.
  EXPECT_EQ(lines_of(layout.logs() / "update.log"),
            std::vector<std::string>{"Install of 0.2.0 failed: the signature of release 0.2.0 does not verify"});
}

TEST(DesktopEntry, ExecArgumentSurvivesBothEscapes) {
  // Two rounds of escaping: inside the quotes $ becomes \$, and the entry's own string rules
  // double that backslash to \\$. A backslash in the path therefore ends up as four, and a percent
  // sign is doubled so that it is not read as a field code.
  for (auto [path, arg] : std::vector<std::pair<const char*, const char*>>{
           {"/home/a b/omvela", R"("/home/a b/omvela")"},
           {"/h/$x`y\"z/omvela", R"("/h/\\$x\\`y\\"z/omvela")"},
           {"/h/back\\slash/100%", R"("/h/back\\\\slash/100%%")"},
       })
    EXPECT_EQ(desktop_exec_argument(path), arg) << path;
}

// What the publishing script writes is what the framework accepts, and only with
// the script's key.
TEST_F(UpdateFramework, PublishScriptSignsReleasesTheFrameworkAccepts) {
  const std::string script = std::string(OMVELA_SOURCE_DIR) + "/scripts/publish-release";
  // Runs a shell command and returns what it printed. An exit status other than 0 fails the test
  // but still gives back the output.
  auto output = [](const std::string& cmd) {
    std::string out;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(p ? ::pclose(p) : -1, 0) << cmd;
    return out;
  };
  auto pub = output(script + " keygen " + (dir / "signer.pem").string());
  // The key is printed with a newline at its end, which would not belong to the hex text. If
  // nothing else was printed, npos + 1 wraps to 0 and the string becomes empty.
  pub.erase(pub.find_last_not_of('\n') + 1);
  // The package is just the old script under a new version number; only its bytes and its
  // signature matter here.
  output(script + " add --key " + (dir / "signer.pem").string() + " --version 0.2.0 --package " +
         (dir / "old").string() + " --platform " + std::string(platform_name()) + " " + (dir / "feed").string());
  auto feed = parse_feed(read_file(dir / "feed" / "updates"));
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_TRUE(feed->skipped.empty());
  auto newest = newest_release(feed->releases, kOld, platform_name());
  ASSERT_TRUE(newest);
  // The address in the feed is relative, so joined to the feed's folder it is also the package's
  // place on disk.
  EXPECT_TRUE(verify_package(dir / "feed" / newest->url, *newest, pub));
  // The same file and record with the suite's key must fail, which shows that the success above
  // depends on the signer.
  EXPECT_FALSE(verify_package(dir / "feed" / newest->url, *newest, key->public_hex));
}

TEST_F(UpdateFramework, HookArgumentsOfItsOwnEndTheProcessOthersOpenTheApp) {
  auto hook = [](std::vector<std::string> args) {
    args.insert(args.begin(), "omvela");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return run_startup_hook(int(argv.size()), argv.data());
  };
  EXPECT_EQ(hook({"--omv-hook-updated", "0.2.0"}), 0);
  EXPECT_EQ(hook({"--omv-hook-obsolete", "0.1.0"}), 0);
  // A hook name that this program does not know falls through and opens the app.
  EXPECT_EQ(hook({"--omv-hook-something-new"}), std::nullopt);
  EXPECT_EQ(hook({"status", "127.0.0.1"}), std::nullopt);
  EXPECT_EQ(hook({}), std::nullopt);
  // A known hook with a pid that is not a number is refused with code 2 and does not open the app.
  EXPECT_EQ(hook({std::string(kHookApply), "--pid", "x"}), 2);
  EXPECT_EQ(kHookPrefix.size(), 10u);

  // Checked first, so that their absence after the uninstall is the hook's work.
  ASSERT_TRUE(fs::exists(layout.desktop_entry()));
  ASSERT_TRUE(fs::exists(layout.icon()));
  EXPECT_EQ(hook({std::string(kHookUninstall)}), 0);
  EXPECT_FALSE(fs::exists(layout.root));
  EXPECT_FALSE(fs::exists(layout.desktop_entry()));
  EXPECT_FALSE(fs::exists(layout.icon()));
}

}  // namespace
}  // namespace omvela::install

// The test program doubles as the installed program's helper: the apply step it
// starts runs the start-up hook first, as the real program's entry does.
int main(int argc, char** argv) {
  // Tests whether there is a code, not its value, so a hook that succeeds with 0 also ends the
  // process. This comes before GoogleTest starts, or each helper would run the whole suite again.
  if (auto code = omvela::install::run_startup_hook(argc, argv, omvela::install::SigningKey::built_in().public_hex))
    return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
