// Every example command of the README, run in order as a user types it, against
// simulated units on loopback: each must succeed. The units the examples name keep
// their last byte: 10.0.0.7 (a transmitter), 10.0.0.8 (a receiver) and 10.0.0.9 (a
// repeater) become 127.0.0.7, .8 and .9, each with its simulated Wi-Fi module and
// discovery responder. All three listen on one control port, one module port and one
// discovery port, so that one --http-port reaches every unit's module as port 80 does
// on a network. Examples that broadcast or open the window are left out, and the
// README says what they need.
#include "cli/tests/omvela_process.hpp"
#include "cli/tests/units_sim_fixture.hpp"
#include "client/tests/own_network.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>

namespace omvela::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Example {
  std::string section;  // the heading it stands under
  std::string line;     // as the README writes it, comment included
};

// The lines of the README's shell blocks that are commands, not comments.
std::vector<Example> readme_examples() {
  std::ifstream in(OMVELA_SOURCE_DIR "/README.md");
  std::vector<Example> examples;
  std::string line, section;
  bool in_shell = false;
  while (std::getline(in, line)) {
    if (line.starts_with("```")) {
      in_shell = !in_shell && line == "```sh";
      continue;
    }
    if (line.starts_with("#") && !in_shell) section = line;
    const auto start = line.find_first_not_of(' ');
    if (!in_shell || start == std::string::npos || line[start] == '#') continue;
    std::string command = line.substr(start);
    // A line that ends in a backslash goes on in the next.
    for (std::string next; command.ends_with('\\') && std::getline(in, next);) {
      command.back() = ' ';
      command += next.substr(std::min(next.find_first_not_of(' '), next.size()));
    }
    examples.push_back({section, command});
  }
  return examples;
}

// The command without its trailing comment (the README's comments follow two blanks).
std::string command_of(const std::string& line) {
  const auto comment = line.find("  #");
  std::string cmd = line.substr(0, comment);
  while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  return cmd;
}

enum class Way { Run, UntilCtrlC, Skip };

struct Treatment {
  Way way = Way::Run;
  std::string why;  // for a skip
};

Treatment treatment(const std::string& cmd) {
  // What builds, tests or publishes omvela, rather than using it.
  const bool ours =
      cmd.starts_with("omvela") || cmd.starts_with("OMVELA_") || cmd.find("| build/omvela-bridge") != std::string::npos;
  if (!ours) return {Way::Skip, "not an omvela command"};
  if (cmd == "omvela" || cmd.find("omvela --demo") != std::string::npos) return {Way::Skip, "opens the window"};
  if (cmd == "omvela discover" || cmd == "omvela status" || cmd.ends_with(" --all")) {
    return {Way::Skip, "broadcasts to every network"};
  }
  if (cmd.starts_with("omvela sim") || cmd.find(" watch ") != std::string::npos) return {Way::UntilCtrlC, ""};
  return {};
}

// The first IPv4 address in the line outside 127.0.0.0/8, if any.
std::optional<std::string> off_loopback(const std::string& line) {
  static const std::regex ipv4(R"((^|[^0-9.])((\d{1,3})\.\d{1,3}\.\d{1,3}\.\d{1,3}))");
  for (std::sregex_iterator it(line.begin(), line.end(), ipv4), end; it != end; ++it) {
    if ((*it)[3] != "127") return (*it)[2].str();
  }
  return std::nullopt;
}

// Commands that broadcast to every network when they name no unit.
bool finds_units(const std::string& cmd) {
  return std::regex_search(cmd, std::regex(R"(^omvela( -\S+)* (discover|status)\b)")) || cmd.find(" --all") != std::string::npos;
}

std::uint16_t free_tcp_port(const asio::ip::address& at) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {at, 0});
  return acceptor.local_endpoint().port();
}

std::uint16_t free_udp_port(const asio::ip::address& at) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, {at, 0});
  return socket.local_endpoint().port();
}

// The three units the examples name, on 127.0.0.7 to .9.
class ExampleUnits {
 public:
  ExampleUnits() {
    for (int attempt = 0; attempt < 20 && !units_; ++attempt) {
      control_ = free_tcp_port(ip(0));
      web_ = free_tcp_port(ip(0));
      discovery_ = free_udp_port(ip(0));
      std::vector<sim::SimUnitSpec> specs;
      const DeviceType kinds[] = {DeviceType::Tx, DeviceType::Rx, DeviceType::Rp};
      for (std::size_t i = 0; i < 3; ++i) {
        sim::SimUnitSpec s;
        s.kind = kinds[i];
        s.address = {ip(i), control_};
        s.web = asio::ip::tcp::endpoint(ip(i), web_);
        s.discovery = asio::ip::udp::endpoint(ip(i), discovery_);
        specs.push_back(s);
      }
      try {
        // The units' own timings: the examples meet them as a user does.
        units_ = std::make_unique<LocalUnits>(std::move(specs), sim::SimOptions{});
      } catch (const std::runtime_error&) {
        // A port taken on one of the three addresses meanwhile: other ports.
      }
    }
    if (!units_) throw std::runtime_error("could not start the examples' units");
  }

  static asio::ip::address ip(std::size_t unit) {
    return asio::ip::make_address(fmt::format("127.0.0.{}", 7 + unit));
  }

  // The example as it runs here: the units' addresses and ports in place of the
  // README's, and the module port given to every command that may reach a module.
  std::string rewrite(std::string line) const {
    const bool discover = line.starts_with("omvela discover");
    const std::string port = std::to_string(discover ? discovery_ : control_);
    line = std::regex_replace(line, std::regex(R"(10\.0\.0\.([789])(:\d+)?)"), "127.0.0.$1:" + port);
    line = std::regex_replace(line, std::regex(R"(127\.0\.0\.1:(10001|PORT))"), "127.0.0.7:" + port);
    line = std::regex_replace(line, std::regex(R"(127\.0\.0\.1:10002)"), "127.0.0.8:" + port);
    line = std::regex_replace(line, std::regex(R"(127\.0\.0\.1( |$))"), "127.0.0.7$1");
    line = std::regex_replace(line, std::regex("MODULE_PORT"), std::to_string(web_));
    line = std::regex_replace(line, std::regex(R"(--http-port \d+)"), "--http-port " + std::to_string(web_));
    const bool no_module = line.find("--omv-hook-") != std::string::npos || line.starts_with("omvela sim");
    if (line.starts_with("omvela ") && line.find("--http-port") == std::string::npos && !no_module) {
      line.insert(6, " --http-port " + std::to_string(web_));
    }
    return line;
  }

  std::string addr(std::size_t unit) const { return fmt::format("127.0.0.{}:{}", 7 + unit, control_); }

 private:
  std::uint16_t control_ = 0, web_ = 0, discovery_ = 0;
  std::unique_ptr<LocalUnits> units_;
};

// A folder the examples run in: `omvela` on the PATH, build/omvela and
// build/omvela-bridge as in a fresh build, and a home of its own for the install
// examples.
class Workspace {
 public:
  Workspace() : root_(fs::temp_directory_path() / fmt::format("omvela-readme-{}", getpid())) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "build");
    fs::create_symlink(omvela_path(), root_ / "bin" / "omvela");
    fs::create_symlink(omvela_path(), root_ / "build" / "omvela");
    fs::create_symlink(OMVELA_BRIDGE, root_ / "build" / "omvela-bridge");
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The example in this folder, through the shell, with the user's environment less
  // omvela's own variables, so every default shows.
  std::unique_ptr<OmvelaProcess> start(const std::string& line) const {
    SpawnOptions options{.program = "bash",
                         .env = {"PATH=" + (root_ / "bin").string() + ":" + std::getenv("PATH"),
                                 "HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "data").string(),
                                 "OMVELA_LOG", "OMVELA_XPICO_PASSWORD", "OMVELA_WIFI_PASSPHRASE",
                                 "OMVELA_AP_PASSPHRASE", "OMVELA_UPDATE_URL"},
                         .own_group = true,
                         .stdout_file = {}};
    // exec: a Ctrl-C reaches the command itself.
    return std::make_unique<OmvelaProcess>(std::vector<std::string>{"-c", "cd " + root_.string() + " && exec " + line},
                                           options);
  }

 private:
  fs::path root_;
};

// A free run of three loopback ports for an example's `omvela sim`.
std::string sim_port_option(const std::string& line, std::uint16_t first) {
  const std::string option = "--port " + std::to_string(first);
  if (std::regex_search(line, std::regex(R"(--port \d+)"))) {
    return std::regex_replace(line, std::regex(R"(--port \d+)"), option);
  }
  return std::string(line).insert(std::string_view("omvela sim").size(), " " + option);
}

TEST(ReadmeExamples, EveryExampleRunsAgainstSimulatedUnits) {
  // `omvela discover` binds the discovery port that every program on the machine that
  // discovers shares: another's units could answer it, and these units answer whoever
  // holds the port.
  if (auto why = without_own_network()) GTEST_SKIP() << *why;
  const auto examples = readme_examples();
  ASSERT_GT(examples.size(), 40u) << "the README's shell blocks were not found";
  ExampleUnits units;
  Workspace workspace;
  // What a few examples must print, beyond succeeding.
  struct Expected {
    std::string example_start;
    std::string shown;
    bool seen = false;
  };
  const std::string tx = units.addr(0), rx = units.addr(1), rp = units.addr(2);
  std::vector<Expected> expected = {
      {"omvela discover --time 5 --target", "127.0.0.7        00:80:A3:5A:00:01\n127.0.0.8        00:80:A3:5A:00:02\n"},
      {"omvela status 10.0.0.7 10.0.0.8:10002", "System\n  TX " + tx},
      {"omvela set 10.0.0.7 tpc 8", tx + ": TPC 8\n"},
      {"omvela link --tx 10.0.0.7 10.0.0.8 10.0.0.9", rx + ": linked\n  " + rp + ": linked\n"},
      {"omvela --trace status 10.0.0.7", "TX  " + tx + "  \"Stage left\"\n"},
      {"omvela wifi add --ssid Office", tx + ": added \"Office\"; saved networks \"Venue\", \"Office\"\n"},
      {"omvela wifi forget --ssid Office", tx + ": forgot \"Office\"; saved networks \"Venue\"\n"},
      {"echo '{\"id\": 1, \"cmd\": \"start_demo\"}'", "\"name\":\"Stage left\""},
      {"printf '%s\\n' '{\"id\": 1, \"cmd\": \"add_unit\"", "{\"id\":2,\"ok\":[{\"id\":\"" + tx + "\""},
  };
  std::size_t ran = 0;
  std::vector<std::string> skipped;
  for (const auto& example : examples) {
    const std::string cmd = command_of(example.line);
    const auto how = treatment(cmd);
    if (how.way == Way::Skip) {
      skipped.push_back(cmd + " (" + how.why + ")");
      continue;
    }
    SCOPED_TRACE(example.section + "\n" + example.line);
    std::string line = units.rewrite(example.line);
    // Nothing leaves this machine: an example that still names an address off loopback
    // after the rewrite, or finds units without naming any, is refused, not run.
    if (const auto stray = off_loopback(line)) {
      ADD_FAILURE() << "the example names " << *stray << ", which the test does not stand in for: " << line;
      continue;
    }
    if (finds_units(cmd) && line.find("127.") == std::string::npos) {
      ADD_FAILURE() << "the example would broadcast: " << line;
      continue;
    }
    std::unique_ptr<OmvelaProcess> run;
    if (cmd.starts_with("omvela sim")) {
      // Its own ports: the README's 10001 may be taken on a shared machine.
      std::mt19937 random(std::random_device{}());
      for (int attempt = 0; attempt < 10; ++attempt) {
        run = workspace.start(sim_port_option(line, sim_base_port(random)));
        if (run->wait_for("Ctrl-C to stop.\n", 30s)) break;
        run->finish(10s);
      }
    } else {
      run = workspace.start(line);
    }
    if (how.way == Way::UntilCtrlC) {
      const std::string until = cmd.starts_with("omvela sim") ? "Ctrl-C to stop.\n" : "TX  " + units.addr(0) + "\n";
      EXPECT_TRUE(run->wait_for(until, 30s)) << line << "\n" << run->out() << run->err();
      run->interrupt();
    }
    EXPECT_EQ(run->finish(60s), 0) << line << "\n" << run->out() << run->err();
    ++ran;
    for (auto& [example_start, shown, seen] : expected) {
      if (!cmd.starts_with(example_start)) continue;
      seen = true;
      EXPECT_NE(run->out().find(shown), std::string::npos) << line << "\n" << run->out();
    }
  }
  for (const auto& e : expected) EXPECT_TRUE(e.seen) << "no README example begins " << e.example_start;
  std::string report;
  for (const auto& s : skipped) report += "  " + s + "\n";
  std::cout << "ran " << ran << " examples; left out:\n" << report;
}

}  // namespace
}  // namespace omvela::testing
