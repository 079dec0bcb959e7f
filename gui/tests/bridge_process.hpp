#pragma once
// omvela-bridge run as a child process, fed lines on its standard input and read line
// by line from its standard output, every read with a generous limit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace omvela::testing {

class BridgeProcess {
 public:
  using Json = nlohmann::ordered_json;

  // `wrapper`, when given, is a program and its arguments that start the bridge (such
  // as prlimit with its limits); `stderr_file`, when given, receives its log.
  explicit BridgeProcess(std::vector<std::string> args = {}, std::vector<std::string> wrapper = {},
                         const std::string& stderr_file = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // a bridge that died must fail the test, not kill it
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!stderr_file.empty())
      posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing else of this process or the one that started it: the bridge starts with
    // the same descriptors wherever the test runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> all = std::move(wrapper);
    all.push_back(OMVELA_BRIDGE);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // A test that failed shows what it read of the bridge's standard output. The bridge's
  // standard error is the test's own (unless a file takes it), so its log is there already.
  ~BridgeProcess() {
    if (::testing::Test::HasFailure()) {
      std::string all;
      for (const auto& line : lines_) all += line + "\n";
      std::fprintf(stderr, "---- omvela-bridge's standard output ----\n%s%s\n---- end ----\n", all.c_str(),
                   buffer_.c_str());
    }
    close_input();
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(to_, text.data(), text.size());
  }
  void call(const Json& id, const std::string& cmd, std::optional<Json> args = std::nullopt) {
    Json line{{"id", id}, {"cmd", cmd}};
    if (args) line["args"] = *args;
    send(line.dump());
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // The next line of output as JSON (a line that is not JSON comes back as a string),
  // or nothing when the output ended or `limit` passed.
  std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        auto parsed = Json::parse(line, nullptr, false);
        return parsed.is_discarded() ? Json(line) : parsed;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      auto got = ::read(from_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads lines until one passes `match`; every line read is kept in `seen`.
  std::optional<Json> until(const std::function<bool(const Json&)>& match, std::vector<Json>* seen = nullptr,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = next(left);
      if (!line) return std::nullopt;
      if (seen) seen->push_back(*line);
      if (match(*line)) return line;
    }
  }
  // The answer to the call `id`.
  std::optional<Json> answer(const Json& id, std::vector<Json>* seen = nullptr) {
    return until([&](const Json& l) { return l.is_object() && l.contains("id") && l["id"] == id; }, seen);
  }

  // Waits for the process to end; its exit code, or nothing after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      ::usleep(20'000);
    }
    return std::nullopt;
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
};

}  // namespace omvela::testing
