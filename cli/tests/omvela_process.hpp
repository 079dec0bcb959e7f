#pragma once
// Runs the built omvela executable as a child process for end-to-end tests: its
// standard output and error are collected, it can be sent Ctrl-C, and a test can wait
// for a text to appear. Simulated units come from `omvela sim` on a free port range.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/tests/closed_port.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace omvela::testing {

// The executable sits at the top of the build tree; test programs one level below.
inline std::string omvela_path() {
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "omvela").string();
}

// How to start a child other than plainly: another program, a changed environment
// ("NAME=value" sets, "NAME" alone removes), or a process group of its own, so that
// everything it starts (xvfb-run's server, a WebDriver's browser) ends with it.
struct SpawnOptions {
  std::string program;  // empty: the built omvela
  std::vector<std::string> env;
  bool own_group = false;
  // Standard output goes to this file (such as /dev/full) instead of being read.
  std::string stdout_file;
  // Standard error goes to this file (such as a terminal's device) instead of being read.
  std::string stderr_file = {};
};

// A child's two streams as one text, each under its name, for a failing test to show.
inline std::string process_log(const std::string& out, const std::string& err) {
  return "standard output:\n" + out + (out.empty() || out.ends_with('\n') ? "" : "\n") + "standard error:\n" + err;
}

class OmvelaProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OmvelaProcess(const std::vector<std::string>& args, const SpawnOptions& options = {})
      : own_group_(options.own_group) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdout_file.empty())
      posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file.c_str(), O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!options.stderr_file.empty())
      posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file.c_str(), O_RDWR | O_NOCTTY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv_text{options.program.empty() ? omvela_path() : options.program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      const bool changed = std::any_of(options.env.begin(), options.env.end(), [&](const std::string& o) {
        return o.substr(0, o.find('=')) == name;
      });
      if (!changed) env_text.emplace_back(entry);
    }
    for (const auto& o : options.env)
      if (o.find('=') != std::string::npos) env_text.push_back(o);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group_) {
      posix_spawnattr_setpgroup(&attr, 0);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    const int rc = posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv_text[0]);
  }
  OmvelaProcess(const OmvelaProcess&) = delete;
  OmvelaProcess& operator=(const OmvelaProcess&) = delete;

  ~OmvelaProcess() {
    if (own_group_) kill(-pid_, SIGKILL);
    if (!exit_code_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  // Reads output until `text` shows in the chosen stream, at `from` or later, or the
  // time is up.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit, bool in_stderr = false,
                std::size_t from = 0) {
    const auto deadline = Clock::now() + limit;
    const std::string& where = in_stderr ? err_ : out_;
    while (where.find(text, from) == std::string::npos) {
      if (Clock::now() >= deadline || !pump(deadline)) return where.find(text, from) != std::string::npos;
    }
    return true;
  }

  void interrupt() { signal(SIGINT); }
  void signal(int number) {
    if (!exit_code_) kill(own_group_ ? -pid_ : pid_, number);
  }
  bool finished() const { return exit_code_.has_value(); }
  // Whether the process has ended, without waiting for it.
  bool ended() {
    int status = 0;
    if (!exit_code_ && waitpid(pid_, &status, WNOHANG) == pid_)
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_.has_value();
  }

  // Waits for the end (collecting all output) and returns the exit code; -1 on time-out.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (pump(deadline)) {
    }
    if (exit_code_) return *exit_code_;
    while (Clock::now() < deadline) {
      if (ended()) return *exit_code_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Both streams as collected so far, each under its name: what a failing test shows.
  std::string log() const { return process_log(out_, err_); }

 private:
  // Reads what is there; false once both streams have ended or the deadline passed.
  bool pump(Clock::time_point deadline) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (poll(fds, 2, static_cast<int>(left)) <= 0) return Clock::now() < deadline;
    read_into(out_fd_, fds[0].revents, out_);
    read_into(err_fd_, fds[1].revents, err_);
    return true;
  }

  static void read_into(int& fd, short revents, std::string& into) {
    if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  bool own_group_ = false;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> exit_code_;
};

struct RunResult {
  int code;
  std::string out;
  std::string err;
};

inline RunResult run_omvela(const std::vector<std::string>& args,
                            std::chrono::milliseconds limit = std::chrono::seconds(30),
                            const char* stdout_file = nullptr) {
  SpawnOptions options;
  if (stdout_file) options.stdout_file = stdout_file;
  OmvelaProcess p(args, options);
  const int code = p.finish(limit);
  return {code, p.out(), p.err()};
}

// A first port for a run of simulated units, at random among the ports the system never
// picks by itself: outside its ephemeral range, so that no connection or port-0 listener
// of anything else on the machine holds one of them, and units stopped can come back at
// the same address. `units`: how many ports the run takes from there.
inline std::uint16_t sim_base_port(std::mt19937& random, unsigned units = 64) {
  constexpr unsigned kFirst = 10000;
  const unsigned last = 65535 - units;  // room for the run after it
  unsigned low = 32768, high = 60999;
  unsigned read_low = 0, read_high = 0;
  if (std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> read_low >> read_high && read_low <= read_high) {
    low = read_low;
    high = read_high;
  }
  const unsigned below = low > kFirst + units ? std::min(low - units, last + 1) - kFirst : 0;  // kFirst .. low-units-1
  const unsigned above_first = std::max(high + 1, kFirst);
  const unsigned above = above_first <= last ? last + 1 - above_first : 0;
  if (below + above == 0) return static_cast<std::uint16_t>(20000 + random() % 40000);
  const unsigned pick = random() % (below + above);
  return static_cast<std::uint16_t>(pick < below ? kFirst + pick : above_first + (pick - below));
}

// Loopback ports bound but not listened on: a connection to one is refused, as to a port
// nobody has, yet nothing else can take them until they are let go.
class HeldPorts {
 public:
  HeldPorts(std::uint16_t first, int count) {
    namespace asio = boost::asio;
    for (int i = 0; i < count; ++i) {
      auto& socket = sockets_.emplace_back(io_);
      socket.open(asio::ip::tcp::v4());
      socket.set_option(asio::socket_base::reuse_address(true));
      socket.bind({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(first + i)});
    }
  }

 private:
  boost::asio::io_context io_;
  std::vector<boost::asio::ip::tcp::socket> sockets_;
};

// `omvela sim` on a free loopback port range; stopped with Ctrl-C at the end.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> units, std::vector<std::string> extra = {},
                      std::optional<std::uint16_t> at_port = std::nullopt) {
    std::mt19937 random(std::random_device{}());
    std::string last_try;
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto base = at_port ? *at_port : sim_base_port(random);
      std::vector<std::string> args{"sim", "--port", std::to_string(base)};
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), units.begin(), units.end());
      process_.emplace(args);
      // Ready when it says so; one that cannot start says why and ends, so this limit
      // only bounds a start that hangs.
      if (process_->wait_for("Ctrl-C to stop.\n", std::chrono::seconds(30))) {
        port_ = base;
        return;
      }
      process_->finish(std::chrono::seconds(5));
      last_try = process_->log();
      process_.reset();
      if (at_port) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("could not start the simulated units; the last try:\n" + last_try);
  }
  ~SimProcess() { stop(); }

  std::uint16_t port() const { return port_; }
  std::string addr(int index) const { return "127.0.0.1:" + std::to_string(port_ + index); }
  // A unit's radio address: its port closes it.
  std::string mac(int index) const {
    const unsigned port = port_ + index;
    char text[18];
    std::snprintf(text, sizeof text, "02:4F:4D:56:%02X:%02X", port >> 8, port & 0xFF);
    return text;
  }
  OmvelaProcess& process() { return *process_; }

  int stop() {
    if (!process_) return -1;
    if (process_->finished()) return process_->finish();
    process_->interrupt();
    return process_->finish(std::chrono::seconds(30));
  }

 private:
  std::optional<OmvelaProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace omvela::testing
