#pragma once
// A scripted stand-in for a Wi-Fi module's web server on 127.0.0.1 (or another loopback
// address): it records every raw request and answers each with what the test's script
// says, stalls, or drops the connection unanswered.
#include <boost/asio.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace omvela::testing {

struct SeenRequest {
  std::string raw;  // request line, header fields and body as received
  std::string method;
  std::string target;
  std::string body;
  // Value of the first header field of that name (exact case), or "".
  std::string header(std::string_view name) const {
    auto key = "\r\n" + std::string(name) + ": ";
    auto at = raw.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return raw.substr(at, raw.find("\r\n", at) - at);
  }
  bool has_header(std::string_view name) const { return raw.find("\r\n" + std::string(name) + ":") != std::string::npos; }
};

struct Scripted {
  Scripted(unsigned status = 200, std::string body = {}, std::vector<std::pair<std::string, std::string>> fields = {})
      : status(status), body(std::move(body)), fields(std::move(fields)) {}
  unsigned status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;
  bool stall = false;  // never answer
  bool drop = false;   // close the connection without an answer, as a link that is cut
};

inline Scripted ok(std::string body = {}) { return Scripted{200, std::move(body)}; }
inline Scripted status(unsigned code, std::string body = {}) { return Scripted{code, std::move(body)}; }
inline Scripted dropped() {
  Scripted s;
  s.drop = true;
  return s;
}
inline Scripted stalled() {
  Scripted s;
  s.stall = true;
  return s;
}

class FakeModule {
 public:
  using Script = std::function<Scripted(const SeenRequest&)>;

  explicit FakeModule(Script script, std::string_view address = "127.0.0.1", std::uint16_t port = 0)
      : script_(std::move(script)), acceptor_(ioc_, {boost::asio::ip::make_address(address), port}) {
    boost::asio::co_spawn(ioc_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~FakeModule() {
    ioc_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard l(mutex_);
    return seen_;
  }
  // Waits (bounded, generously) until `done` holds for the requests read so far: a
  // request the module stalls on may be read only after its client has given up.
  bool wait_for(const std::function<bool(const std::vector<SeenRequest>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock l(mutex_);
    return seen_changed_.wait_for(l, limit, [&] { return done(seen_); });
  }
  // Connections accepted, whether or not a request came over them.
  std::size_t connections() const {
    std::lock_guard l(mutex_);
    return connections_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto& r : requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      {
        std::lock_guard l(mutex_);
        ++connections_;
      }
      boost::asio::co_spawn(ioc_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    namespace asio = boost::asio;
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    std::string data;
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      char buf[4096];
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), tuple);
      if (ec) co_return;
      data.append(buf, n);
    }
    std::size_t length = 0;
    auto lower = data.substr(0, head_end);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length: "); at != std::string::npos) length = std::stoul(lower.substr(at + 18));
    while (data.size() < head_end + 4 + length) {
      char buf[4096];
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), tuple);
      if (ec) break;
      data.append(buf, n);
    }
    SeenRequest req;
    req.raw = data;
    auto sp1 = data.find(' '), sp2 = data.find(' ', sp1 + 1);
    req.method = data.substr(0, sp1);
    req.target = data.substr(sp1 + 1, sp2 - sp1 - 1);
    req.body = data.substr(head_end + 4);
    {
      std::lock_guard l(mutex_);
      seen_.push_back(req);
    }
    seen_changed_.notify_all();
    auto answer = script_(req);
    if (answer.drop) {
      boost::system::error_code ignored;
      socket.close(ignored);
      co_return;
    }
    if (answer.stall) {
      asio::steady_timer t(ioc_, std::chrono::seconds(30));
      co_await t.async_wait(tuple);
      co_return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\n";
    for (auto& [n, v] : answer.fields) out += n + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    co_await asio::async_write(socket, asio::buffer(out), tuple);
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }

  Script script_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable seen_changed_;
  std::vector<SeenRequest> seen_;
  std::size_t connections_ = 0;
};

// Runs one coroutine to its end on a fresh io_context and returns its value.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context ioc;
  std::optional<T> out;
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(value));
  });
  ioc.run();
  return std::move(*out);
}

}  // namespace omvela::testing
