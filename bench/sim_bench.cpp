// How many simulated units one process serves: a child process starts the units,
// this process connects to every one, shakes hands and waits for each first status.
// Reports the child's memory per unit (resident set growth over an empty
// simulator), the time until every unit has answered, and then the child's CPU time
// per answered command while every session asks a run of battery readings.
#include "client/src/lib/file_limit.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/src/session/session.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace omvela;

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    auto got = ::read(fd, p, size);
    if (got <= 0) return false;
    p += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// User plus system time of a process so far, in seconds (clock-tick resolution).
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

constexpr int kCommandsPerUnit = 40;

// One command in flight per session, as the console asks.
asio::awaitable<void> battery_run(Session& session, long& answered) {
  for (int i = 0; i < kCommandsPerUnit; ++i) {
    if (!co_await session.request(Command(CommandKind::GetBattery))) co_return;
    ++answered;
  }
}

// The child: tells it is up, waits for the go, starts the units, reports their
// ports and serves them until it is killed.
[[noreturn]] void serve_units(int out, int in, int units) {
  file_limit::raise_soft_limit();
  std::vector<sim::SimUnitSpec> specs;
  for (int i = 0; i < units; ++i) {
    sim::SimUnitSpec s;
    s.address = tcp::endpoint(asio::ip::address_v4::loopback(), 0);
    s.kind = i % 4 == 0 ? DeviceType::Tx : DeviceType::Rx;
    specs.push_back(s);
  }
  asio::io_context io;
  char flag = 1;
  (void)!::write(out, &flag, 1);
  (void)!::read(in, &flag, 1);
  auto started = sim::Simulator::start(io.get_executor(), specs);
  if (!started) _exit(1);
  for (const auto& u : started->units()) {
    std::uint16_t port = u.address.port();
    (void)!::write(out, &port, sizeof port);
  }
  auto guard = asio::make_work_guard(io);
  io.run();
  _exit(0);
}

// One session per unit, as the console opens them; it counts once the first status is in.
asio::awaitable<void> first_status(tcp::endpoint at, int& answered, std::vector<Session>& keep) {
  auto session = co_await Session::connect(at, SessionOptions::standard());
  if (!session) co_return;
  auto ready = co_await session->request(Command(CommandKind::GetReady));
  if (ready && session->snapshot().status) ++answered;
  keep.push_back(std::move(*session));
}

void BM_SimulatedUnits(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  file_limit::raise_soft_limit();
  for (auto _ : state) {
    int pipe_fds[2][2];
    if (::pipe(pipe_fds[0]) != 0 || ::pipe(pipe_fds[1]) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    pid_t child = ::fork();
    if (child == 0) serve_units(pipe_fds[0][1], pipe_fds[1][0], units);
    char ready = 0;
    read_all(pipe_fds[0][0], &ready, 1);
    long empty = rss_kib(child);
    char go = 1;
    (void)!::write(pipe_fds[1][1], &go, 1);
    std::vector<tcp::endpoint> targets;
    for (int i = 0; i < units; ++i) {
      std::uint16_t port = 0;
      if (!read_all(pipe_fds[0][0], &port, sizeof port)) break;
      targets.emplace_back(asio::ip::address_v4::loopback(), port);
    }

    asio::io_context io;
    int answered = 0;
    std::vector<Session> sessions;
    auto begin = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point done;
    long served = 0;
    long commands = 0;
    double command_cpu = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          for (const auto& t : targets) asio::co_spawn(ex, first_status(t, answered, sessions), asio::detached);
          // Sessions keep their I/O tasks running: wait for the count instead of the runtime.
          asio::steady_timer tick(ex);
          while (answered < static_cast<int>(targets.size()) &&
                 std::chrono::steady_clock::now() - begin < std::chrono::seconds(30)) {
            tick.expires_after(std::chrono::milliseconds(1));
            co_await tick.async_wait(asio::use_awaitable);
          }
          done = std::chrono::steady_clock::now();
          served = rss_kib(child);  // with every connection still open
          const double cpu_before = cpu_seconds(child);
          for (auto& session : sessions) asio::co_spawn(ex, battery_run(session, commands), asio::detached);
          const long wanted = static_cast<long>(sessions.size()) * kCommandsPerUnit;
          const auto runs_began = std::chrono::steady_clock::now();
          while (commands < wanted && std::chrono::steady_clock::now() - runs_began < std::chrono::seconds(30)) {
            tick.expires_after(std::chrono::milliseconds(1));
            co_await tick.async_wait(asio::use_awaitable);
          }
          command_cpu = cpu_seconds(child) - cpu_before;
          sessions.clear();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(75));
    auto took = std::chrono::duration<double>(done - begin).count();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (auto& p : pipe_fds) ::close(p[0]), ::close(p[1]);

    state.SetIterationTime(took);
    state.counters["answered"] = answered;
    state.counters["all_answered_ms"] = took * 1000;
    state.counters["KiB_per_unit"] = static_cast<double>(served - empty) / units;
    state.counters["commands_answered"] = static_cast<double>(commands);
    state.counters["sim_cpu_us_per_command"] = commands > 0 ? command_cpu * 1e6 / static_cast<double>(commands) : 0;
  }
}
BENCHMARK(BM_SimulatedUnits)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
