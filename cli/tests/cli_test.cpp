/*
 * Checks the command line's shared helpers in-process, then the built executable as a child
 * process. The in-process tests are mostly tables of input and expected result, covering delays,
 * dialects, numbers, log filters and addresses, with the exact error text where one is promised.
 * The executable tests look at exit codes, at which stream the text lands on, at colour on a
 * terminal and at failed writes. The log filter is shared by the whole process, so the test that
 * changes it sets it to Warn before it ends.
 */
#include "cli/src/lib/arg_readers.hpp"
#include "cli/src/lib/context.hpp"
#include "cli/src/lib/delay.hpp"
#include "cli/src/lib/logging.hpp"
#include "cli/src/lib/module_client.hpp"
#include "client/src/lib/text.hpp"
#include "cli/tests/omvela_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace omvela::cli {
namespace {

TEST(Values, ParseDelay) {
  struct Case {
    std::string text;
    std::uint32_t samples;
  };
  // Delays come out as samples at 48 kHz: 12.5 ms is 12.5 * 48 = 600, and a bare number is already
  // samples. Distances fit sound at 343 m/s, so 10 m is 1399.4 and 33 ft is 1407.6, rounded to
  // 1399 and 1408. Half a sample rounds up to 1, and a number too large for 32 bits stops at
  // 4294967295, even one with 401 digits.
  const Case cases[] = {
      {"12.5ms", 600}, {"600", 600},  {"600spl", 600},       {"600samples", 600},   {"1s", 48000},
      {"10m", 1399},   {"33ft", 1408}, {" 12.5 ms ", 600},   {"0.5", 1},            {"0", 0},
      {".5ms", 24},    {"7.", 7},      {"99999999999", 4294967295u}, {"1" + std::string(400, '0'), 4294967295u},
  };
  for (const auto& c : cases) {
    auto got = parse_delay(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().full();
    EXPECT_EQ(*got, c.samples) << c.text;
  }
  struct Bad {
    std::string_view text;
    std::string_view message;
  };
  // Units are case-sensitive, and a number that reads well with an unknown unit gets the message
  // naming the unit. Everything else is refused as a whole, quoted after trimming (" ms" is shown
  // as "ms") and with an inner quote escaped.
  const Bad bad[] = {
      {"12.5MS", "unknown delay unit \"MS\" (use ms, spl, m or ft)"},
      {"5 sec", "unknown delay unit \"sec\" (use ms, spl, m or ft)"},
      {"-5ms", "cannot read \"-5ms\" as a delay"},
      {" ms", "cannot read \"ms\" as a delay"},
      {".", "cannot read \".\" as a delay"},
      {"1.2.3", "cannot read \"1.2.3\" as a delay"},
      {"", "cannot read \"\" as a delay"},
      {"\"x", "cannot read \"\\\"x\" as a delay"},
  };
  for (const auto& b : bad) {
    auto got = parse_delay(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().full(), b.message);
  }
}

TEST(Values, ParseDialect) {
  struct Case {
    std::string_view text;
    std::optional<Protocol> want;
  };
  // The text must match exactly, without trimming or extra digits. A bare major number picks one
  // dialect, and "2" means 2.1 rather than 2.0; "1.1" shares V1 with "1.0".
  const Case cases[] = {
      {"1", Protocol::V1},     {"1.0", Protocol::V1},   {"1.1", Protocol::V1},   {"2", Protocol::V2_1},
      {"2.0", Protocol::V2_0}, {"2.1", Protocol::V2_1}, {"3", Protocol::V3_0},   {"3.0", Protocol::V3_0},
      {"4", Protocol::V4_0},   {"4.0", Protocol::V4_0}, {"5", std::nullopt},     {"2.2", std::nullopt},
      {" 2.0", std::nullopt},  {"", std::nullopt},      {"4.00", std::nullopt},  {"v2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dialect(c.text), c.want) << c.text;
}

TEST(Values, StrictNumbers) {
  EXPECT_EQ(read_unsigned("65535", 65535), 65535u);
  EXPECT_EQ(read_unsigned("+8", 65535), 8u);
  // 65536 is one past the limit given, and the last text is too long for 64 bits, so overflow must
  // be refused rather than wrapped.
  for (auto bad : {"-1", "65536", "0x24", "", "+", "1 ", "99999999999999999999999"})
    EXPECT_FALSE(read_unsigned(bad, 65535)) << bad;
  EXPECT_EQ(read_signed("-128", -128, 127), -128);
  EXPECT_EQ(read_signed("-0", -128, 127), 0);
  EXPECT_EQ(read_signed("127", -128, 127), 127);
  for (auto bad : {"-129", "128", "--1", "3.0", "-"}) EXPECT_FALSE(read_signed(bad, -128, 127)) << bad;
  EXPECT_EQ(read_whole_seconds("60"), 60u);
  // This is the largest 64-bit value, refused although it would fit an unsigned 64-bit integer:
  // whole seconds have a lower ceiling.
  EXPECT_FALSE(read_whole_seconds("18446744073709551615"));
  EXPECT_EQ(read_seconds("1.5e2"), 150.0);
  EXPECT_EQ(read_seconds(".5"), 0.5);
  EXPECT_EQ(default_text(3.0), "3");
}

TEST(Logging, FilterFromFlagsOrEnvironment) {
  using log::Level;
  struct Case {
    std::uint8_t verbose;
    bool trace;
    std::optional<std::string> env;
    Level cli, wire;
  };
  // Each -v lifts both targets one step, up to Debug, so a third changes nothing. --trace raises
  // the wire target alone. In the variable a bare level is the default and "omvela_cli=trace"
  // overrides it for that target, which leaves the wire at Error.
  const Case cases[] = {
      {0, false, std::nullopt, Level::Warn, Level::Warn},
      {1, false, std::nullopt, Level::Info, Level::Info},
      {2, false, std::nullopt, Level::Debug, Level::Debug},
      {3, false, std::nullopt, Level::Debug, Level::Debug},
      {0, true, std::nullopt, Level::Warn, Level::Trace},
      {1, true, std::nullopt, Level::Info, Level::Trace},
      {0, true, "info", Level::Info, Level::Info},  // a valid variable replaces the flags, --trace too
      {2, false, "error,omvela_cli=trace", Level::Trace, Level::Error},
      {1, false, "=nonsense=", Level::Info, Level::Info},  // an invalid one is ignored
  };
  for (const auto& c : cases) {
    auto filter = choose_filter(c.verbose, c.trace, c.env);
    EXPECT_EQ(filter.level_for("omvela_cli"), c.cli) << int(c.verbose) << c.trace << c.env.value_or("-");
    EXPECT_EQ(filter.level_for("omvela::wire"), c.wire) << int(c.verbose) << c.trace << c.env.value_or("-");
  }
  EXPECT_EQ(filter_text(1, true), "info,omvela::wire=trace");

  log::set_filter(choose_filter(0, false, std::nullopt));
  EXPECT_FALSE(info_enabled());
  log::set_filter(choose_filter(1, false, std::nullopt));
  EXPECT_TRUE(info_enabled());
  // The filter outlives this test, so it must not stay at Info for those that run after it.
  log::set_filter(log::Filter::at(log::Level::Warn));
}

TEST(Targets, UnitAndDiscoveryAddresses) {
  struct Case {
    std::string text;
    std::string unit;       // empty: refused
    std::string discovery;  // empty: refused
  };
  // Without a port, a unit address gets 10001 and a discovery address 30718; a port in the text
  // wins for both. A bare IPv6 address is printed in brackets, which keep its colons apart from
  // the port's.
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5:10001", "10.0.0.5:30718"},
      {"10.0.0.5:4000", "10.0.0.5:4000", "10.0.0.5:4000"},
      {"::1", "[::1]:10001", "[::1]:30718"},
      {"[::1]:4000", "[::1]:4000", "[::1]:4000"},
      {"localhost", "", ""},
      {" 10.0.0.5", "", ""},
      {"10.0.0.5:", "", ""},
  };
  for (const auto& c : cases) {
    auto unit = parse_targets(std::vector{c.text});
    auto query = parse_query_targets(std::vector{c.text});
    if (c.unit.empty()) {
      ASSERT_FALSE(unit) << c.text;
      EXPECT_EQ(unit.error().full(), omvela::quoted(c.text) + " is not an IP address (or IP:PORT)");
    } else {
      ASSERT_TRUE(unit) << c.text;
      EXPECT_EQ(endpoint_text(unit->at(0)), c.unit);
    }
    if (c.discovery.empty()) {
      ASSERT_FALSE(query) << c.text;
      EXPECT_EQ(query.error().full(), omvela::quoted(c.text) + " is not an IP address");
    } else {
      ASSERT_TRUE(query) << c.text;
      // The endpoint is rebuilt from address and port so that the same formatter serves both kinds
      // of target.
      EXPECT_EQ(endpoint_text({query->at(0).address(), query->at(0).port()}), c.discovery);
    }
  }
  // Port 0 is refused for what it is.
  for (std::string zero : {"10.0.0.5:0", "[::1]:00"}) {
    // The port is judged by its value, so "00" is refused just like "0".
    auto unit = parse_targets(std::vector{zero});
    ASSERT_FALSE(unit) << zero;
    EXPECT_EQ(unit.error().full(), omvela::quoted(zero) + ": port 0 is no unit's port (ports are 1 to 65535)");
    auto query = parse_query_targets(std::vector{zero});
    ASSERT_FALSE(query) << zero;
    EXPECT_EQ(query.error().full(), omvela::quoted(zero) + ": port 0 is no unit's port (ports are 1 to 65535)");
  }
  // Order and repeats are kept; the first bad text fails the whole list.
  auto list = parse_targets(std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.2"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at(1).address().to_string(), "10.0.0.1");
  auto bad = parse_targets(std::vector<std::string>{"10.0.0.2", "unit-1", "x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "\"unit-1\" is not an IP address (or IP:PORT)");
}

TEST(Targets, ModuleClientUsesTheUnitsIpAndTheHttpPort) {
  // 8080 is the module's HTTP port. It replaces the control port 10001 written in the address, of
  // which only the IP is kept.
  XpicoArgs login{"admin", "pw", 8080};
  auto client = module_client(login, "10.0.0.5:10001");
  ASSERT_TRUE(client) << client.error().full();
  EXPECT_EQ(client->address().to_string(), "10.0.0.5");
  EXPECT_EQ(client->port(), 8080);
  EXPECT_EQ(client->user(), "admin");
  EXPECT_EQ(module_client(login, "::1")->base_url(), "http://[::1]:8080");

  auto bad = module_client(login, "unit-1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "\"unit-1\" is not an IP address (or IP:PORT)");
}

// ---- the built executable ---------------------------------------------------------

testing::RunResult run(const std::vector<std::string>& args) { return testing::run_omvela(args); }

TEST(Executable, ExitCodesAndStreams) {
  // Without arguments the executable is the desktop app: the shell's tests cover that.
  auto version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "omvela 0.1.1\n");
  EXPECT_TRUE(version.err.empty());

  auto help = run({"help", "wifi", "ap"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: omvela wifi ap"), std::string::npos);

  // A command group without a subcommand is a usage error: the help goes to standard error and the
  // exit code is 2, whereas help that was asked for goes to standard output with 0.
  auto bare = run({"wifi"});
  EXPECT_EQ(bare.code, 2);
  EXPECT_TRUE(bare.out.empty());
  EXPECT_NE(bare.err.find("Usage: omvela wifi"), std::string::npos);

  auto wrong = run({"set", "127.0.0.1", "zone", "EU"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_TRUE(wrong.err.starts_with("error: "));
  EXPECT_NE(wrong.err.find("Usage: omvela set zone"), std::string::npos);

  // A failing command: one "error: " line on standard error, nothing on standard output.
  auto failed = run({"reboot", "unit-1"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.out.empty());
  EXPECT_TRUE(failed.err.starts_with("error: ")) << failed.err;
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
}

// Log lines carry colour escapes only for a person at a terminal: a pipe or a log file
// gets plain text, and NO_COLOR with a value turns colour off everywhere.
TEST(Executable, LogColourOnlyOnATerminal) {
  struct Case {
    bool terminal;
    std::string no_color;  // "NO_COLOR" alone: unset
    bool colour;
  };
  // An empty NO_COLOR counts as unset; only a value turns colour off.
  const Case cases[] = {
      {true, "NO_COLOR", true},
      {true, "NO_COLOR=", true},
      {true, "NO_COLOR=1", false},
      {false, "NO_COLOR", false},
  };
  // -v lets info lines through, as the test waits for the log line "simulated TX on"; port 0
  // leaves the choice of port to the system.
  const std::vector<std::string> args{"-v", "sim", "--port", "0", "tx"};
  for (const auto& c : cases) {
    const std::string label = (c.terminal ? "terminal, " : "pipe, ") + c.no_color;
    std::string seen;
    if (c.terminal) {
      // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
      // process.
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      // Held open here too: a terminal whose other side nobody holds reads as ended.
      const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
      ASSERT_GE(slave, 0);
      testing::OmvelaProcess p(args, {.program = {}, .env = {c.no_color}, .own_group = false, .stdout_file = {},
                                      .stderr_file = ptsname(master)});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (seen.find("simulated TX on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        // Waiting at most 100 ms at a time lets the loop look at its deadline even when nothing
        // arrives.
        if (poll(&fd, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      // Ctrl-C is heard once the hint is out.
      EXPECT_TRUE(p.wait_for("Ctrl-C to stop.\n", std::chrono::seconds(30))) << label;
      p.interrupt();
      EXPECT_EQ(p.finish(), 0) << label;
      close(slave);
      close(master);
    } else {
      testing::OmvelaProcess p(args, {.program = {}, .env = {c.no_color}, .own_group = false, .stdout_file = {}});
      EXPECT_TRUE(p.wait_for("Ctrl-C to stop.\n", std::chrono::seconds(30))) << label;
      p.interrupt();
      EXPECT_EQ(p.finish(), 0) << label;
      // Read after finish(), once the process has ended.
      seen = p.err();
    }
    // Without this check, a run that logged nothing would pass the cases that expect no colour.
    ASSERT_NE(seen.find("simulated TX on"), std::string::npos) << label << "\n" << seen;
    EXPECT_EQ(seen.find("\x1b[") != std::string::npos, c.colour) << label << "\n" << seen;
  }
}

// Output that cannot be written is a failure, never an empty success: a full disk
// would otherwise leave an empty file behind a zero exit code. A command that runs
// until Ctrl-C ends at once instead of writing into the void.
TEST(Executable, AFailedWriteToStandardOutputFailsTheCommand) {
  // The simulated unit needs a port it can listen on; the status read, one that refuses.
  std::mt19937 random(std::random_device{}());
  // These take different routes to standard output: plain text, a table, version, help, a command
  // that keeps running, and a status report. An unreachable unit alone does not fail status, so
  // its exit code of 1 here comes from the write.
  const std::vector<std::vector<std::string>> cases = {
      {"wifi", "template"},
      {"channels", "--zone", "usa"},
      {"--version"},
      {"help", "wifi"},
      {"sim", "--port", std::to_string(testing::sim_base_port(random, 1)), "tx"},
      {"status", "--no-names", "127.0.0.1:" + std::to_string(testing::closed_port())},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    // Every write to /dev/full fails with "no space left", which stands in for a full disk.
    auto r = testing::run_omvela(args, std::chrono::seconds(30), "/dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: writing to standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace omvela::cli
