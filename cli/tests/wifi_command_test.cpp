// The `wifi` subcommands end to end against simulated modules on loopback, and a
// scripted module where the simulator cannot show a behaviour.
#include "cli/tests/omvela_process.hpp"
#include "client/src/simweb/server.hpp"
#include "cli/src/wifi/template.hpp"
#include "cli/src/wifi/wifi_command.hpp"
#include "client/src/lib/log.hpp"
#include "client/tests/login_offers.hpp"
#include "client/tests/secret_echo.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace omvela::cli {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A module that answers each path with a fixed status and body, one request per
// connection, and keeps what it was asked.
struct ScriptedModule {
  std::map<std::string, std::pair<unsigned, std::string>> answers;  // "POST /reboot" -> (404, "")
  std::vector<std::string> requests;                               // "POST /reboot <body>"
};

// Serves connections one at a time for as long as the io_context runs; the loop has no exit of its
// own. The script is shared with the test, which may change `answers` between two commands and
// read `requests` afterwards. Both run on the same io_context thread, so no lock is needed.
asio::awaitable<void> serve_script(tcp::acceptor acceptor, std::shared_ptr<ScriptedModule> script) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    std::string data;
    // npos means the blank line after the headers has not been seen yet. `length` stays 0 without
    // a Content-Length header, so such a request is complete as soon as its headers are.
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      char piece[4096];
      // as_tuple hands the error back as a value instead of throwing. A client that closes early
      // therefore only ends the reading loop, and what had arrived is still recorded and answered.
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      data.append(piece, n);
      // The search covers all the data so far, not only the new piece, because the blank line may
      // be split over two reads. Once it is found, the first test keeps the headers from being
      // parsed again.
      if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
        header_end += 4;
        auto at = data.find("Content-Length: ");
        // The name, colon and space are 16 characters, so the number starts at `at + 16`, and
        // stoul stops at the line's end. A match past `header_end` belongs to the body and is
        // ignored.
        if (at != std::string::npos && at < header_end) length = std::stoul(data.substr(at + 16));
      }
      if (header_end != std::string::npos && data.size() >= header_end + length) break;
    }
    // Cuts the request line at its second space: in "POST /reboot HTTP/1.1" the spaces are at 4
    // and 12, so the first 12 characters, "POST /reboot", remain. That is the form of the keys in
    // `answers`.
    auto line = data.substr(0, data.find(' ', data.find(' ') + 1));
    // If the connection ended before the blank line, `header_end` is still npos, and substr would
    // throw for a start past the end. The min turns that into an empty body.
    script->requests.push_back(line + " " + data.substr(std::min(header_end, data.size())));
    auto it = script->answers.find(line);
    auto [status, body] = it == script->answers.end() ? std::pair<unsigned, std::string>{404, ""} : it->second;
    // The reason phrase is a bare "X", so a test cannot lean on it. The reply announces that the
    // connection closes, and it does when `socket` goes out of scope at the end of the pass.
    auto reply = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
                             body.size(), body);
    // A failed write is dropped on purpose: a throw here would end the coroutine and leave later
    // requests without an answer.
    co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  }
}

// Runs the simulated modules and the command on one io_context in the test's own thread. A test
// starts its modules first, which fixes `port`, then calls run() for each command and take() for
// what that command printed. The modules keep their state from one run() to the next, so a later
// command sees what an earlier one changed.
class WifiCommandTest : public ::testing::Test {
 protected:
  asio::io_context io;
  std::string out;
  WifiEnv env;
  // 0 until the first module starts, which lets the system choose a free port for it.
  std::uint16_t port = 0;

  // A simulated module on 127.0.0.<host>, all of them on one port: the console
  // reaches every module on the --http-port.
  void start_module(int host = 1, std::string ap_name = "OMVELA-TX") {
    auto ip = asio::ip::make_address_v4(fmt::format("127.0.0.{}", host));
    // The acceptor listens from here on, before any coroutine has run, so a command started next
    // finds the port open even though the accept loop has not begun.
    tcp::acceptor acceptor(io, tcp::endpoint(ip, port));
    // The first call replaces 0 with the port the system chose. Later calls bind that same number
    // on another loopback address, which is why two calls in one test need different hosts.
    port = acceptor.local_endpoint().port();
    sim::SimModule module("Stage left", std::move(ap_name));
    module.connected = 0;  // on "Venue Wi-Fi"
    asio::co_spawn(io, sim::accept_module_connections(std::move(acceptor), std::move(module)), asio::detached);
  }

  // Drives the io_context only until the command has delivered its result. Waiting for the context
  // to run dry would hang, since a listening module always has an accept pending.
  Outcome<void> run(WifiCommand command) {
    std::optional<Outcome<void>> result;
    // `port` is read at each call, so a module started or swapped between two commands is the one
    // the next command reaches.
    XpicoArgs xpico{"admin", "", port};
    asio::co_spawn(io, run_wifi(xpico, command, env), [&](std::exception_ptr e, Outcome<void> r) {
      // An exception out of the command is thrown again inside run_one(), so it leaves run() and
      // fails the test instead of passing for a result.
      if (e) std::rethrow_exception(e);
      result = std::move(r);
    });
    // An io_context that ran out of work in an earlier call counts as stopped, and run_one() would
    // then return 0 at once. The restart makes run() usable several times in one test.
    io.restart();
    // run_one() blocks for one handler and returns 0 when no work is left. Leaving the loop that
    // way without a result becomes the failure below instead of a hang.
    while (!result && io.run_one() > 0) {
    }
    if (!result) return fail(Failure("the command never finished"));
    return *result;
  }

  // Empties `out` as it returns it, so each check sees only what was printed since the last one.
  // Output a test does not take shows up in its next comparison.
  std::string take() { return std::exchange(out, {}); }

  WifiCommandTest() {
    // Captures the fixture itself; `env` and `out` are members of the same object, so the pointer
    // lives as long as the callback.
    env.print = [this](std::string_view s) { out += s; };
  }
};

TEST_F(WifiCommandTest, StatusOfASimulatedModule) {
  start_module();
  ASSERT_TRUE(run(wifi::Status{"127.0.0.1"}));
  EXPECT_EQ(take(),
            "module firmware   Aug 12 2016\n"
            "own access point  SSID OMVELA-TX on channel 6 (visible, open, no password)\n"
            "client link       Connected to Venue Wi-Fi (02:00:00:00:01:01)\n"
            "saved networks    none\n");
}

TEST_F(WifiCommandTest, ScanListsStrongestFirst) {
  start_module();
  ASSERT_TRUE(run(wifi::Scan{"127.0.0.1", 0}));
  // The rows go from -48 down to -79. The last network has no flags, so its row ends in the two
  // spaces that set the flags column apart.
  EXPECT_EQ(take(),
            "scanning for 0 s ...\n"
            "SSID                             BSSID                ch   rssi  flags\n"
            "Venue Wi-Fi                      02:00:00:00:01:01     6    -48  WPA2\n"
            "Office                           02:00:00:00:01:02    11    -63  WPA2\n"
            "Guest                            02:00:00:00:01:03     1    -79  \n");
}

// A module whose texts carry direction controls, line separators and names far past
// their bounds: the terminal gets none of the controls, and the scan table keeps its
// columns.
TEST_F(WifiCommandTest, DirectionControlsAndOverlongTextsFromAModuleNeverReachTheTerminal) {
  using namespace omvela::testing;
  const std::string rlo = "\u202E", lri = "\u2066", pdi = "\u2069";
  // Not a compile-time constant for fmt, hence the fmt::runtime around each use.
  const std::string item = R"(<statusitem name="{}"><value>{}</value></statusitem>)";
  FakeModule module([&](const SeenRequest& r) {
    if (r.target == "/ajax/quickconnect/results")
      return ok("<results><network><ssid>" + rlo + "Venue" + lri + "Wi-Fi" + pdi + "</ssid><bssid>02:00:00:00:01:01"
                "\u200E</bssid><channel>6</channel><rssi>-48</rssi><flags>WPA2\u061C</flags></network>"
                "<network><ssid>" + std::string(200, 'x') + "</ssid><bssid>" + std::string(40, 'b') +
                "</bssid><channel>1</channel><rssi>-70</rssi><flags>" + std::string(100, 'f') + "</flags></network>"
                "</results>");
    // The same target is asked for two kinds of status, told apart by the body. This test must
    // come before the plain /export/status one below, which would otherwise answer for both.
    if (r.target == "/export/status" && r.body.find("Device") != std::string::npos)
      return ok("<statusrecord>" + fmt::format(fmt::runtime(item), "Build Date", "Aug 12 2016" + rlo + " x") +
                fmt::format(fmt::runtime(item), "Channel", "6\u200F") + "</statusrecord>");
    if (r.target == "/export/status")
      return ok("<statusrecord>" + fmt::format(fmt::runtime(item), "Connection State", "Connected\u2029now") +
                fmt::format(fmt::runtime(item), "SSID", std::string(100, 's')) +
                fmt::format(fmt::runtime(item), "BSSID", "02:00:00:00:01:01" + rlo) + "</statusrecord>");
    // Must also come before the plain /export/config answer. The control arrives here as a
    // character reference, so it comes into being only when the XML is parsed: filtering the raw
    // reply would miss it.
    if (r.body.find("WLAN Profile") != std::string::npos)
      return ok(R"(<configrecord><configgroup name="WLAN Profile" instance="Office&#x202E;"/></configrecord>)");
    if (r.target == "/export/config")
      return ok(R"(<configrecord><configitem name="SSID"><value>&#x2067;Stage&#x2069; left</value></configitem>)"
                R"(<configitem name="Suite"><value>WPA2&#x202B;</value></configitem></configrecord>)");
    if (r.method == "POST" && r.target == "/") return ok();
    // Anything not matched above is refused, which is what the reboot at the end of this test
    // meets.
    return status(500, "<p>" + rlo + "busy\u2028try later</p>");
  });
  port = module.port();

  ASSERT_TRUE(run(wifi::Scan{"127.0.0.1", 0}));
  // Direction controls are dropped without a replacement, so "Venue" and "Wi-Fi" close up to 10
  // characters, padded with 23 spaces to the column's 33. The 200-character name becomes 29
  // characters and an ellipsis, then 3 spaces: 33 again. The BSSID is cut to 17 characters and an
  // ellipsis, the flags to 64 and an ellipsis.
  EXPECT_EQ(take(),
            "scanning for 0 s ...\n"
            "SSID                             BSSID                ch   rssi  flags\n"
            "VenueWi-Fi" + std::string(23, ' ') + "02:00:00:00:01:01     6    -48  WPA2\n" +
                std::string(29, 'x') + "\u2026   " + std::string(17, 'b') + "\u2026    1    -70  " +
                std::string(64, 'f') + "\u2026\n");

  ASSERT_TRUE(run(wifi::Status{"127.0.0.1"}));
  // A paragraph separator becomes a space instead of vanishing, which gives "Connected now". The
  // visibility is unknown because the module's configuration answer holds only an SSID and a
  // suite.
  EXPECT_EQ(take(),
            "module firmware   Aug 12 2016 x\n"
            "own access point  SSID Stage left on channel 6 (visibility unknown, WPA2 password)\n"
            "client link       Connected now to " + std::string(29, 's') + "\u2026 (02:00:00:00:01:01)\n"
            "saved networks    Office (1 of 4)\n");

  auto failed = run(wifi::Reboot{"127.0.0.1"});
  ASSERT_FALSE(failed);
  // The answer is 500 and not 404, so the error is reported for /reboot itself, without the second
  // attempt that RebootFallsBackToTheDevicePage shows. Tags and controls are gone from the
  // module's words, and the line separator is a space.
  EXPECT_EQ(failed.error().full(), "HTTP: POST /reboot: 500 Internal Server Error: busy try later");
}

TEST_F(WifiCommandTest, JoinAddForgetReportAndReadBack) {
  start_module();
  // The second member asks for every discovered unit instead of listed ones, as in
  // AllTakesTheUnitsDiscoveryFinds.
  Units unit{{"127.0.0.1"}, false};
  ASSERT_TRUE(run(wifi::Join{unit, {"Office", "backstage entry", SecurityArg::Wpa2, std::nullopt}, false}));
  // The note appears because the unit's present network, "Venue Wi-Fi", is not in the list that
  // replaces the saved ones. The last argument, false, lets the module restart at once.
  EXPECT_EQ(take(),
            "127.0.0.1: note: the unit is on \"Venue Wi-Fi\" now and will leave it after the restart; reach it again "
            "on one of its saved networks or its own access point (192.168.0.1)\n"
            "127.0.0.1: saved networks \"Office\"\n"
            "127.0.0.1: Wi-Fi module restarting (about 20 s)\n");

  ASSERT_TRUE(run(wifi::Add{unit, {"Guest", std::nullopt, SecurityArg::None, std::nullopt}, true}));
  // Adding keeps "Office", the network the unit is now on, so there is no note about leaving it.
  // The true above leaves the restart to the user.
  EXPECT_EQ(take(),
            "127.0.0.1: added \"Guest\"; saved networks \"Office\", \"Guest\"\n"
            "127.0.0.1: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot 127.0.0.1`)\n");

  // The restart after the join put the unit on "Office".
  ASSERT_TRUE(run(wifi::Forget{unit, "Office", true}));
  EXPECT_EQ(take(),
            "127.0.0.1: note: the unit is on \"Office\" now and will leave it after the restart; reach it again "
            "on one of its saved networks or its own access point (192.168.0.1)\n"
            "127.0.0.1: forgot \"Office\"; saved networks \"Guest\"\n"
            "127.0.0.1: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot 127.0.0.1`)\n");

  ASSERT_TRUE(run(wifi::Status{"127.0.0.1"}));
  // No restart has happened since "Office" was forgotten, yet it is gone: the status shows the
  // list as stored, not as last loaded.
  EXPECT_NE(take().find("saved networks    Guest (1 of 4)\n"), std::string::npos);
}

TEST_F(WifiCommandTest, JoinWithoutPassphraseFailsBeforeContactingAnyUnit) {
  // No module listens: a request would fail with a connection error instead.
  auto r = run(wifi::Join{{{"127.0.0.1"}, false}, {"Office", std::nullopt, SecurityArg::Wpa2, std::nullopt}, false});
  ASSERT_FALSE(r);
  // The first parenthesis belongs to the complaint itself; the second is the command line's hint
  // on how to supply the passphrase.
  EXPECT_EQ(r.error().full(),
            "network \"Office\" needs a passphrase (or set its security to none) (give --passphrase or set "
            "OMVELA_WIFI_PASSPHRASE)");
  EXPECT_EQ(take(), "");
}

TEST_F(WifiCommandTest, NamesTheModuleWouldChangeAreRefusedBeforeContactingAnyUnit) {
  // No module listens: a request would fail with a connection error instead.
  const Units unit{{"127.0.0.1"}, false};
  // A lone 0xE9 byte is "é" in Latin-1. In UTF-8 it opens a three-byte sequence, so a string that
  // ends there is not valid text.
  const std::string tab = "Venue\tWi-Fi", latin1 = "Caf\xE9";
  const std::string changed = " cannot contain U+0009: the Wi-Fi module would not save the name as given";
  // Follows errors of join and add only. The access point cases below expect the same complaint
  // without it.
  const std::string hint = " (give --passphrase or set OMVELA_WIFI_PASSPHRASE)";
  struct Case {
    WifiCommand command;
    std::string error;
  };
  // The errors quote the name with its tab and its stray byte written as escapes, so the raw bytes
  // do not reach the terminal through the error text either.
  const Case cases[] = {
      {wifi::Join{unit, {tab, "backstage entry", SecurityArg::Wpa2, std::nullopt}, false},
       "network name \"Venue\\tWi-Fi\"" + changed + hint},
      {wifi::Add{unit, {latin1, std::nullopt, SecurityArg::None, std::nullopt}, false},
       "network name \"Caf\\xe9\" must be UTF-8 text" + hint},
      {wifi::Ap{unit, std::nullopt, false, tab}, "network name \"Venue\\tWi-Fi\"" + changed},
      {wifi::Ap{unit, std::nullopt, false, latin1}, "network name \"Caf\\xe9\" must be UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = run(c.command);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), c.error);
    // Not even a line per unit: the name is checked once for the whole command, before it turns to
    // its units.
    EXPECT_EQ(take(), "");
  }
}

TEST_F(WifiCommandTest, ApplyFileSetsNetworksAndAccessPoint) {
  start_module();
  // The process id keeps test processes that run side by side from using the same file.
  auto path = std::filesystem::temp_directory_path() / fmt::format("wifi-plan-{}.toml", ::getpid());
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the command reads it.
  std::ofstream(path, std::ios::binary) << kWifiTemplate;
  auto r = run(wifi::Apply{path, {{"127.0.0.1"}, false}, false});
  // Removed before the assertion, so that a failed command does not leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(r) << r.error().full();
  // "Venue Wi-Fi", the network the unit is on, is in the plan, so no note about leaving it is
  // printed. One restart at the end serves both the networks and the access point.
  EXPECT_EQ(take(),
            "127.0.0.1: saved networks \"Venue Wi-Fi\", \"Office\"\n"
            "127.0.0.1: access point password set (WPA2) (checked)\n"
            "127.0.0.1: Wi-Fi module restarting (about 20 s)\n");
  ASSERT_TRUE(run(wifi::Status{"127.0.0.1"}));
  auto status = take();
  EXPECT_NE(status.find("(visible, WPA2 password)"), std::string::npos) << status;
  EXPECT_NE(status.find("saved networks    Venue Wi-Fi, Office (2 of 4)"), std::string::npos) << status;
}

// A plan file of one network a passphrase, written as TOML basic strings.
std::string plan_file_of(const std::vector<std::string>& passphrases) {
  std::string out;
  for (std::size_t i = 0; i < passphrases.size(); ++i) {
    std::string quoted;
    // A quote or backslash would end or alter a TOML basic string, so each gets a backslash: a"b
    // is written a\"b. Nothing else is escaped, so a passphrase given here must not hold a line
    // break or another control character.
    for (char c : passphrases[i]) quoted += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
    out += fmt::format("[[network]]\nssid = \"Net{}\"\npassphrase = \"{}\"\n", i, quoted);
  }
  return out;
}

TEST_F(WifiCommandTest, NoFormOfAPassphraseTheModuleQuotesBackReachesTheConsoleOrTheLog) {
  using namespace omvela::testing;
  auto path = std::filesystem::temp_directory_path() / fmt::format("wifi-secrets-{}.toml", ::getpid());
  // Every way of echoing is crossed with every set of passphrases. Each form gets a module of its
  // own, and `port` moves to it.
  for (auto form : kEchoForms) {
    FakeModule module(echoing_module(form.echo));
    port = module.port();
    for (const auto& c : secret_cases()) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, form.name));
      // Opening the stream truncates the file, so one path serves all the cases in turn.
      std::ofstream(path, std::ios::binary) << plan_file_of(c.passphrases);
      // Lives for one case only, so a leaked line is reported under the case that caused it.
      log::Capture capture;
      auto r = run(wifi::Apply{path, {{"127.0.0.1"}, false}, true});
      ASSERT_FALSE(r);
      // What was printed and the error returned are searched together, since a passphrase must
      // appear in neither.
      auto shown = take() + r.error().full();
      EXPECT_EQ(leaked(shown, c.passphrases), std::nullopt) << shown;
      for (const auto& line : capture.lines()) EXPECT_EQ(leaked(line, c.passphrases), std::nullopt) << line;
      // Without a request there is no answer from the module, so the expectations below, on its
      // read-back and on the mark for its left-out words, do not apply.
      if (!c.sent) continue;
      EXPECT_TRUE(shown.starts_with("127.0.0.1: FAILED: reading the saved networks back: ")) << shown;
      // The module's words went whole.
      EXPECT_NE(shown.find(xpico::kLeftOut), std::string::npos) << shown;
    }
  }
  std::filesystem::remove(path);
}

TEST_F(WifiCommandTest, AccessPointRenameOpenAndVisibility) {
  start_module();
  ASSERT_TRUE(run(wifi::Ap{{{"127.0.0.1"}, false}, std::nullopt, false, "Stage Left"}));
  EXPECT_EQ(take(), "127.0.0.1: access point renamed to \"Stage Left\" (checked)\n");

  // The same address twice still counts as two units: the check looks at the addresses given, not
  // at the modules behind them.
  auto two = run(wifi::Ap{{{"127.0.0.1", "127.0.0.1"}, false}, std::nullopt, false, "X"});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().full(), "--ssid renames one unit's access point; give a single address");
  auto nothing = run(wifi::Ap{{{"127.0.0.1"}, false}, std::nullopt, false, std::nullopt});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().full(), "give --passphrase, --open or --ssid");

  ASSERT_TRUE(run(wifi::SsidVisible{"127.0.0.1", StateArg::Off}));
  // The exact match also covers the two refused commands above, whose output was not taken:
  // anything they had printed would stand in front of this line.
  EXPECT_EQ(take(), "SSID hidden (takes effect after the module restarts: `omvela wifi reboot`)\n");
  ASSERT_TRUE(run(wifi::Status{"127.0.0.1"}));
  // Both the new name and the hidden state are reported without a restart in between.
  EXPECT_NE(take().find("own access point  SSID Stage Left on channel 6 (hidden, open, no password)\n"),
            std::string::npos);
}

TEST_F(WifiCommandTest, ExportHidesPasswords) {
  start_module();
  // Sets a password first, so that the export has one to hide. The command's own output is of no
  // interest here and is discarded.
  ASSERT_TRUE(run(wifi::Ap{{{"127.0.0.1"}, false}, "stage keycode", false, std::nullopt}));
  take();
  ASSERT_TRUE(run(wifi::Export{"127.0.0.1", "Access Point:ap0", false}));
  auto xml = take();
  EXPECT_NE(xml.find("<configitem name=\"Passphrase\"><value>(password)</value></configitem>"), std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("Configured"), std::string::npos);
  EXPECT_EQ(xml.find("WLAN Profile"), std::string::npos);  // only the group asked for
  EXPECT_TRUE(xml.ends_with("</configrecord>\n"));
}

TEST_F(WifiCommandTest, RebootFallsBackToTheDevicePage) {
  // Port 0 asks for any free port, which is stored in the fixture so that run() reaches this
  // module instead of a simulated one.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  port = acceptor.local_endpoint().port();
  auto script = std::make_shared<ScriptedModule>();
  // The 404 is what sends the command on to the device page; another refusal of /reboot is
  // reported as it is.
  script->answers["POST /reboot"] = {404, "Not Found"};
  script->answers["POST /action/status"] = {200, "ok"};
  asio::co_spawn(io, serve_script(std::move(acceptor), script), asio::detached);
  ASSERT_TRUE(run(wifi::Reboot{"127.0.0.1"}));
  EXPECT_EQ(take(), "Wi-Fi module restarting\n");
  // A recorded entry is method, target and body joined by spaces, so this checks the form fields
  // that ask the device page for the restart.
  EXPECT_EQ(script->requests.back(), "POST /action/status group=Device&action=Reboot");

  // The module still serves from the same script, so the change holds for the next request.
  // /reboot keeps answering 404, and the error expected below names the second path, the one that
  // was tried last.
  script->answers["POST /action/status"] = {500, "busy"};
  auto r = run(wifi::Reboot{"127.0.0.1"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full().starts_with("HTTP: POST /action/status: 500")) << r.error().full();
  EXPECT_EQ(take(), "");
}

TEST_F(WifiCommandTest, TemplateAndBadTargets) {
  ASSERT_TRUE(run(wifi::Template{}));
  EXPECT_EQ(take(), kWifiTemplate);
  // A host name is refused: units are given by IP address only, so no module has to be running for
  // this check.
  auto r = run(wifi::Status{"unit-1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "\"unit-1\" is not an IP address (or IP:PORT)");
}


// ---- several units --------------------------------------------------------------

TEST_F(WifiCommandTest, OneFailedUnitDoesNotStopTheOthersButFailsTheCommand) {
  start_module(1);
  start_module(2);
  // Nothing listens on 127.0.0.3; "abc" is no address at all.
  auto r = run(wifi::Join{{{"127.0.0.1", "abc", "127.0.0.3", "127.0.0.2"}, false},
                          {"Office", "backstage entry", SecurityArg::Wpa2, std::nullopt},
                          true});
  ASSERT_FALSE(r);
  // The failed units are named in the order they were given, with the label the user typed.
  EXPECT_EQ(r.error().full(), "2 of 4 unit(s) failed: abc, 127.0.0.3");
  auto lines = take();
  // The three lines expected for a unit that went through. Both good units must produce them in
  // full, although two others fail between them.
  auto applied = [](const char* label) {
    return fmt::format(
        "{0}: note: the unit is on \"Venue Wi-Fi\" now and will leave it after the restart; reach it again on one "
        "of its saved networks or its own access point (192.168.0.1)\n"
        "{0}: saved networks \"Office\"\n"
        "{0}: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot {0}`)\n",
        label);
  };
  auto first = applied("127.0.0.1") + "abc: FAILED: \"abc\" is not an IP address (or IP:PORT)\n127.0.0.3: FAILED: ";
  ASSERT_TRUE(lines.starts_with(first)) << lines;
  EXPECT_TRUE(lines.ends_with(fmt::format("\n{}", applied("127.0.0.2")))) << lines;
  // Three lines for each of the two good units and one for each of the two failed ones: 3 + 1 + 1
  // + 3 = 8. The connection error must therefore stay on a single line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 8) << lines;
}

TEST_F(WifiCommandTest, AllTakesTheUnitsDiscoveryFinds) {
  start_module(1);
  start_module(2);
  int searches = 0;
  std::vector<asio::ip::address> found = {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("127.0.0.2")};
  // Stands in for the network search. The lambda is a coroutine that reads its captures while it
  // runs; they live in the closure kept in env.discover, so that must not be replaced during a
  // command. `found` is captured by reference, which lets the test change the result later.
  env.discover = [&](std::chrono::milliseconds listen) -> asio::awaitable<Outcome<std::vector<asio::ip::address>>> {
    ++searches;
    // EXPECT and not ASSERT: a failed ASSERT uses a plain return, which a coroutine does not
    // allow.
    EXPECT_EQ(listen, std::chrono::milliseconds(3000));
    co_return found;
  };
  // An empty address list with the flag set is how --all arrives. The true after the passphrase
  // opens the access point.
  ASSERT_TRUE(run(wifi::Ap{{{}, true}, std::nullopt, true, std::nullopt}));
  EXPECT_EQ(take(),
            "found 2 unit(s)\n"
            "127.0.0.1: access point open (no password) (checked)\n"
            "127.0.0.2: access point open (no password) (checked)\n");

  // Discovery now answers with nothing. That is an error, not a success over zero units, and the
  // "found" line is not printed.
  found.clear();
  auto none = run(wifi::Forget{{{}, true}, "Office", false});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full(), "no units answered discovery; give their addresses instead");
  EXPECT_EQ(take(), "");

  // A plan that fails its check sends no discovery query at all.
  auto empty = run(wifi::Forget{{{}, true}, "", false});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full(), "say which network to forget");
  // One search for the access point command and one for the Forget that found nobody; the Forget
  // with the empty name added none.
  EXPECT_EQ(searches, 2);

  auto nobody = run(wifi::Forget{{{}, false}, "Office", false});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().full(), "give unit addresses, or --all for every unit on this network");
}


// ---- the executable: exact bytes and exit codes ---------------------------------

TEST(WifiExecutable, TemplateBytesAndTheExitCodeOfAPartialFailure) {
  auto shown = omvela::testing::run_omvela({"wifi", "template"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, kWifiTemplate);
  EXPECT_EQ(shown.err, "");

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  // Read before the acceptor is moved into the coroutine below.
  auto port = acceptor.local_endpoint().port();
  asio::co_spawn(io, sim::accept_module_connections(std::move(acceptor), sim::SimModule("Stage left", "OMVELA-TX")),
                 asio::detached);
  // run_omvela blocks this thread until the program ends, so the module needs a thread of its own
  // to answer in the meantime.
  std::thread server([&] { io.run(); });
  auto r = omvela::testing::run_omvela({"--http-port", std::to_string(port), "wifi", "join", "127.0.0.1", "abc",
                                        "--ssid", "Office", "--passphrase", "backstage entry", "--no-reboot"});
  // The accept loop never finishes by itself, so run() returns only when stopped. The join must
  // follow: destroying a thread that is still joinable ends the process.
  io.stop();
  server.join();
  EXPECT_EQ(r.code, 1);
  // No note about leaving a network, unlike in the fixture's tests: this module is not put on one.
  // The lines for each unit, failures included, go to stdout; only the summary goes to stderr.
  EXPECT_EQ(r.out,
            "127.0.0.1: saved networks \"Office\"\n"
            "127.0.0.1: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot 127.0.0.1`)\n"
            "abc: FAILED: \"abc\" is not an IP address (or IP:PORT)\n");
  EXPECT_EQ(r.err, "error: 1 of 2 unit(s) failed: abc\n");
}

// A module whose network names hold direction controls, line separators and characters
// that show as nothing: the export, of configuration and of status, keeps every one of
// them as an escape, so none turns the terminal's line around or hides in a name.
TEST(WifiExecutable, ExportShowsDirectionControlsAndInvisibleCharactersAsEscapes) {
  const std::string config =
      "<configrecord>\n"
      "<configgroup name=\"WLAN Profile\" instance=\"\u202EOffice\u200B\">\n"
      "\t<configitem name=\"Basic\"><value name=\"SSID\">\u2066Venue\u2069 Wi\u00AD-Fi\u200F</value></configitem>\n"
      "</configgroup>\n"
      "<configgroup name=\"Access Point\" instance=\"ap0\">"
      "<configitem name=\"SSID\"><value>Stage\u061C\u2028left\u3164\U000E0041\uFE0F</value></configitem>"
      "<configitem name=\"Passphrase\"><value>backstage\u202E entry</value></configitem>"
      "</configgroup>\n"
      "</configrecord>";
  // Besides direction controls, this holds ESC [2J, the terminal sequence that clears the screen.
  const std::string status =
      "<statusrecord><statusgroup name=\"WLAN\" instance=\"wlan0\">"
      "<statusitem name=\"SSID\"><value>\u2067Venue\u2068\u202A\u200E\u2029\uFEFF\u2062</value></statusitem>"
      "<statusitem name=\"BSSID\"><value>02:00:00:00:01:01\x1b[2J</value></statusitem>"
      "</statusgroup></statusrecord>";
  // Answers everything but the status request with the configuration. Both texts are captured by
  // reference and declared before the module, so they outlive it.
  omvela::testing::FakeModule module([&](const omvela::testing::SeenRequest& r) {
    return omvela::testing::ok(r.target == "/export/status" ? status : config);
  });
  const std::string port = std::to_string(module.port());

  auto exported = omvela::testing::run_omvela({"--http-port", port, "wifi", "export", "127.0.0.1"});
  EXPECT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "<configrecord>\n"
            "<configgroup name=\"WLAN Profile\" instance=\"\\u{202e}Office\\u{200b}\">\n"
            "\t<configitem name=\"Basic\"><value name=\"SSID\">\\u{2066}Venue\\u{2069} Wi\\u{ad}-Fi\\u{200f}</value>"
            "</configitem>\n"
            "</configgroup>\n"
            "<configgroup name=\"Access Point\" instance=\"ap0\">"
            "<configitem name=\"SSID\"><value>Stage\\u{61c}\\u{2028}left\\u{3164}\\u{e0041}\\u{fe0f}</value></configitem>"
            "<configitem name=\"Passphrase\"><value>(password)</value></configitem>"
            "</configgroup>\n"
            "</configrecord>\n");
  EXPECT_EQ(exported.err, "");

  auto status_export = omvela::testing::run_omvela({"--http-port", port, "wifi", "export", "--status", "127.0.0.1"});
  EXPECT_EQ(status_export.code, 0) << status_export.err;
  EXPECT_EQ(status_export.out,
            "<statusrecord><statusgroup name=\"WLAN\" instance=\"wlan0\">"
            "<statusitem name=\"SSID\"><value>\\u{2067}Venue\\u{2068}\\u{202a}\\u{200e}\\u{2029}\\u{feff}\\u{2062}</value>"
            "</statusitem>"
            "<statusitem name=\"BSSID\"><value>02:00:00:00:01:01\\u{1b}[2J</value></statusitem>"
            "</statusgroup></statusrecord>\n");
}

// A module that answers every request with a page that is no XML, holding the
// passphrase it was sent inside a tag: the console and its trace show none of the
// page's words.
TEST(WifiExecutable, APassphraseInsideATagOfAPageThatIsNoXmlIsNeverShown) {
  struct Case {
    std::string passphrase, page, why;
  };
  // The parser's message and offset may be shown, the page may not. Offset 30 is the "p" of the
  // unquoted `password` in the first page; offset 86 is the "p" of the second page's `</p>`, which
  // meets a `<br>` that was never closed.
  const Case cases[] = {
      {"Tr0ub4dor&3xyz",
       R"(<html><body><form><input type=password name=key value="Tr0ub4dor&amp;3xyz"><br></form></body></html>)",
       "Error parsing element attribute at offset 30"},
      {"S3cretPassPhrase!",
       R"(<html><body><p>Saved.<br><a href="/wlan?ssid=Venue&key=S3cretPassPhrase%21">Back</a></p></body></html>)",
       "Start-end tags mismatch at offset 86"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passphrase);
    omvela::testing::FakeModule module([&](const omvela::testing::SeenRequest&) { return omvela::testing::ok(c.page); });
    auto r = omvela::testing::run_omvela({"--trace", "--http-port", std::to_string(module.port()), "wifi", "join",
                                          "--ssid", "Venue", "--passphrase", c.passphrase, "--no-reboot",
                                          "127.0.0.1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, fmt::format("127.0.0.1: FAILED: reading the saved networks back: HTTP: could not parse XML "
                                 "from the module ({}): {}\n",
                                 c.why, xpico::kLeftOut));
    // Not in any spelling: the page's words are not shown at all.
    for (const auto& shown : {r.out, r.err}) {
      // The pages spell the "&" as "&amp;" and the "!" as "%21", so a search for the whole
      // passphrase would miss them. The plain beginnings looked for here are the same in either
      // spelling.
      EXPECT_EQ(shown.find("Tr0ub4dor"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("S3cretPass"), std::string::npos) << shown;
    }
  }
}

// A module that quotes the passphrase it was sent cut short or masked, in its words
// about the import and in its refusal to list the networks after it: neither the
// console nor the debug log shows any of those words.
TEST(WifiExecutable, APassphraseTheModuleQuotesCutShortIsNeverShown) {
  using omvela::testing::ok;
  using omvela::testing::status;
  const std::string refused = "<html><body><h1>500</h1><p>key S3cretPassPhr... is too weak</p></body></html>";
  const std::string listed = "<configrecord></configrecord>";
  // `import` answers the save, `read_after` the listing that follows it, and `out` is the failure
  // text expected in front of the mark for the left-out words.
  struct Case {
    omvela::testing::Scripted import, read_after;
    std::string out;
  };
  // Two places can fail: a 500 for the import ends the command while saving, and a 200 lets it go
  // on to the read-back, which is then refused. In the last case the quoted piece, S3cretPassPhr,
  // is indeed 13 characters long.
  const Case cases[] = {
      {status(500, refused), ok(listed),
       "saving the networks: HTTP: POST /import/config: 500 Internal Server Error: "},
      {ok("'S3cretPassPh\u2026' rejected"), status(500, "key S3cretPassPh***** is too weak"),
       "reading the saved networks back: HTTP: POST /export/config: 500 Internal Server Error: "},
      // Masked by the dots a password field shows, and cut to a field's length between quotes.
      {status(500, "<p>key S3cretPass\u25CF\u25CF\u25CF\u25CF is too weak</p>"), ok(listed),
       "saving the networks: HTTP: POST /import/config: 500 Internal Server Error: "},
      {ok("key S3cretPass&#x2219;&#x2219; is too weak"),
       status(500, "key 'S3cretPassPhr' is longer than 13 characters"),
       "reading the saved networks back: HTTP: POST /export/config: 500 Internal Server Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // Separates the listings before the import, which must succeed for the command to get as far
    // as sending the passphrase, from the one after it, which gets the case's answer.
    bool imported = false;
    omvela::testing::FakeModule module([&](const omvela::testing::SeenRequest& r) {
      if (r.target == "/import/config") {
        imported = true;
        return c.import;
      }
      return imported && r.target == "/export/config" ? c.read_after : ok(listed);
    });
    omvela::testing::SpawnOptions options;
    options.env = {"OMVELA_LOG"};  // "-v -v" alone sets what is logged: debug
    omvela::testing::OmvelaProcess p({"-v", "-v", "--http-port", std::to_string(module.port()), "wifi", "join",
                                      "--ssid", "Venue", "--passphrase", "S3cretPassPhrase!", "--no-reboot",
                                      "127.0.0.1"},
                                     options);
    EXPECT_EQ(p.finish(std::chrono::seconds(30)), 1);
    EXPECT_EQ(p.out(), fmt::format("127.0.0.1: FAILED: {}{}\n", c.out, xpico::kLeftOut));
    // The import's answer is logged at debug level, with the module's words left out.
    if (c.import.status == 200) {
      // Also shows that debug logging is really on, without which finding no passphrase in stderr
      // would prove little.
      EXPECT_NE(p.err().find(fmt::format("import response: {}", xpico::kLeftOut)), std::string::npos) << p.err();
    }
    // "S3cretPass" is the longest beginning that all the cut and masked forms above have in
    // common, so one search covers them.
    for (const auto& shown : {p.out(), p.err()}) EXPECT_EQ(shown.find("S3cretPass"), std::string::npos) << shown;
  }
}

// A unit listed twice is one module, met by two passes of one command: what it offered
// for its login on the first pass holds for the second, so a 401 that offers less there
// is refused, and neither Basic nor the passphrase goes out after it. A module that
// offers Basic from its first 401 gets Basic on both passes.
TEST(WifiExecutable, AUnitListedTwiceKeepsWhatItsModuleOfferedForItsLogin) {
  using omvela::testing::SeenRequest;
  const std::string& basic = omvela::testing::kBasicOffer;
  const std::string applied =
      "127.0.0.1: saved networks \"Home\"\n"
      "127.0.0.1: takes effect when the Wi-Fi module next restarts (`omvela wifi reboot 127.0.0.1`)\n";
  struct Case {
    std::string name;
    std::string first;  // the module's first 401
    std::string later;  // the 401 met once the first import is in, the second import's included
    std::string error;  // the second pass's; empty: applied
  };
  // The first two cases weaken the offer between the passes and must be refused. The third offers
  // Basic both times and must go through, so it shows that Basic as such is not what gets refused.
  const Case cases[] = {
      {"Digest, then Basic only", omvela::testing::md5_offer(), basic, omvela::testing::kBasicAfterDigest},
      {"SHA-256, then MD5 only", omvela::testing::sha256_offer(), omvela::testing::md5_offer("n2"),
       omvela::testing::kMd5AfterSha256},
      {"Basic from the start", basic, basic, ""},
  };
  // Letters, digits and hyphens only, so URL or XML encoding leaves it unchanged and the plain
  // search in the request bodies below finds it.
  const std::string passphrase = "home-secret-1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    unsigned imports = 0;
    // Takes any login the client sends, as whoever answers in the module's place would.
    omvela::testing::FakeModule module([&](const SeenRequest& r) {
      std::lock_guard l(mutex);
      const bool import = r.target == "/import/config";
      // The second import is refused even with a login attached. In the Basic case the client
      // answers this 401 by sending the import again; that one is the third and goes through.
      if (import && ++imports == 2) return omvela::testing::login_refusal(c.later);
      // Without a login, the offer depends on whether an import has been seen: `first` before it,
      // `later` from then on.
      if (!r.has_header("Authorization")) return omvela::testing::login_refusal(imports > 0 ? c.later : c.first);
      // Lists "Home" as saved, so the read-back after the import finds the network the command
      // asked for.
      if (r.target == "/export/config")
        return omvela::testing::ok(R"(<configrecord><configgroup name="WLAN Profile" instance="Home"/></configrecord>)");
      return omvela::testing::ok("<statusrecord/>");
    });
    auto r = omvela::testing::run_omvela({"--http-port", std::to_string(module.port()), "wifi", "join", "127.0.0.1",
                                          "127.0.0.1", "--ssid", "Home", "--passphrase", passphrase, "--no-reboot"});
    if (c.error.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, applied + applied);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.code, 1);
      // The first pass is reported as applied in full; only the second fails, so the summary
      // counts one of two although both are the same address.
      EXPECT_EQ(r.out, applied + "127.0.0.1: FAILED: saving the networks: HTTP: " + c.error + "\n");
      EXPECT_EQ(r.err, "error: 1 of 2 unit(s) failed: 127.0.0.1\n");
    }
    // Once learned, the login went with every request, the second pass's first included;
    // after a refusal, nothing more.
    std::vector<std::string> with_passphrase;
    bool learned = false;
    for (const auto& seen : module.requests()) {
      auto auth = seen.header("Authorization");
      // Where the module began with Digest, no request of either pass may carry Basic, the ones
      // after the weaker offer included.
      if (c.first != basic) {
        EXPECT_FALSE(auth.starts_with("Basic")) << seen.target;
      }
      if (learned) {
        EXPECT_FALSE(auth.empty()) << seen.target;
      }
      if (seen.body.find(passphrase) != std::string::npos) with_passphrase.push_back(seen.target);
      // Set after the check above, so the login is demanded from the request after the first
      // import onwards.
      learned = learned || seen.target == "/import/config";
    }
    // The passphrase travels only in imports. A refused second pass makes two of them, one for
    // each pass; the Basic case makes three, because the refused second import is sent again.
    EXPECT_EQ(with_passphrase, std::vector<std::string>(c.error.empty() ? 3 : 2, "/import/config"));
    if (!c.error.empty()) {
      // The refused import is the last request of all: the client neither tries again nor reads
      // anything back.
      EXPECT_EQ(module.paths().back(), "POST /import/config");
    }
  }
}

}  // namespace
}  // namespace omvela::cli
