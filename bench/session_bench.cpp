// Request round trips through the whole session (request -> queue -> I/O task ->
// loopback -> unit -> split and decode -> cache -> reply) against a bare socket
// ping-pong of 5-byte frames on the same machine, measured in the same run.
#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/runtime.hpp"
#include "client/src/session/session.hpp"
#include "client/src/wire/codec.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace omvela;

constexpr int kBatch = 2000;  // round trips per benchmark iteration

bool read_exact(int fd, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// A unit on 127.0.0.1 that answers every 5-byte frame with a 5-byte delay message,
// after an optional version handshake.
class EchoUnit {
 public:
  explicit EchoUnit(bool handshake) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, handshake] {
      int fd = ::accept(listen_, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::uint8_t in[5];
      const std::uint8_t answer[5] = {0x12, 0xC0, 0x12, 0x00, 0x80};
      if (handshake && read_exact(fd, in, 5)) {
        const std::uint8_t hello[5] = {0x7A, 4, 0, 1, 5};
        ::send(fd, hello, 5, MSG_NOSIGNAL);
      }
      while (read_exact(fd, in, 5)) ::send(fd, answer, 5, MSG_NOSIGNAL);
      ::close(fd);
    });
  }
  ~EchoUnit() {
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listen_;
  std::uint16_t port_;
  std::thread thread_;
};

void BM_RawPingPong(benchmark::State& state) {
  EchoUnit unit(false);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(unit.port());
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::uint8_t frame[5] = {0x10, 0, 0, 0, 0};
  std::uint8_t in[5];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      ::send(fd, frame, 5, MSG_NOSIGNAL);
      if (!read_exact(fd, in, 5)) state.SkipWithError("unit closed");
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RawPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionRequest(benchmark::State& state) {
  EchoUnit unit(true);
  // The process's own runtime, as the console and the app run it.
  Runtime runtime(RuntimeOptions{static_cast<unsigned>(state.range(0)), 1});
  if (!runtime.start()) {
    state.SkipWithError("no runtime");
    return;
  }
  // The task that opens the session and the one that uses it share an executor, as one
  // task does both in `status` and in the app's unit task.
  const auto executor = async::next_loop(runtime.executor());
  {
    SessionOptions options = SessionOptions::standard();
    const asio::ip::tcp::endpoint addr(asio::ip::make_address_v4("127.0.0.1"), unit.port());
    auto opened = asio::co_spawn(
                      executor,
                      [&]() -> asio::awaitable<std::optional<Session>> {
                        auto s = co_await Session::connect(addr, options);
                        if (!s) co_return std::nullopt;
                        co_return std::move(*s);
                      },
                      asio::use_future)
                      .get();
    if (!opened) {
      state.SkipWithError("connect failed");
    } else {
      Session session = std::move(*opened);
      for (auto _ : state) {
        auto done = asio::co_spawn(
            executor,
            [&]() -> asio::awaitable<bool> {
              for (int i = 0; i < kBatch; ++i) {
                auto r = co_await session.request(CommandKind::GetDelay);
                if (!r || !r->has_value()) co_return false;
              }
              co_return true;
            },
            asio::use_future);
        if (!done.get()) state.SkipWithError("request failed");
      }
      state.SetItemsProcessed(state.iterations() * kBatch);
    }
  }  // the session's last handle goes: its task ends and the unit sees the close
  runtime.drain(std::chrono::seconds(2));
}
// Runtime threads: one, and as many as the program runs (one per processor).
BENCHMARK(BM_SessionRequest)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
