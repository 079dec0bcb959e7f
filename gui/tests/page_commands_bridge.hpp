#pragma once
// omvela-bridge as a child process: calls written as JSON lines to its standard input,
// answers and events read as JSON lines from its standard output.
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace omvela::testing {

class Bridge {
 public:
  using Json = nlohmann::ordered_json;

  explicit Bridge(std::vector<std::string> args = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(OMVELA_BRIDGE)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(OMVELA_BRIDGE, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Bridge() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      // Closing its input ends it; a bridge that hangs is ended after a while.
      for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(50'000);
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) ::close(from_);
  }

  // Sends a call and returns the answer line's "ok" or "error" member, keeping
  // every event line read on the way.
  Json call(const std::string& cmd, Json args = Json::object(), std::chrono::seconds limit = std::chrono::seconds(30)) {
    const int id = ++next_id_;
    std::string line = Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    (void)!::write(to_, line.data(), line.size());
    const auto end = std::chrono::steady_clock::now() + limit;
    while (auto got = read_line(end)) {
      if (got->contains("event")) {
        events.push_back(std::move(*got));
      } else if ((*got)["id"] == id) {
        return std::move(*got);
      }
    }
    return Json{{"error", "no answer in time"}};
  }
  // Reads events until one satisfies `pred`.
  template <class Pred>
  std::optional<Json> wait_event(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
    for (const auto& e : events) {
      if (pred(e)) return e;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    while (auto got = read_line(end)) {
      if (!got->contains("event")) continue;
      events.push_back(*got);
      if (pred(*got)) return got;
    }
    return std::nullopt;
  }

  std::vector<Json> events;

 private:
  std::optional<Json> read_line(std::chrono::steady_clock::time_point end) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto text = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Json::parse(text);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      auto got = ::read(from_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int next_id_ = 0;
  std::string buffer_;
};

}  // namespace omvela::testing
