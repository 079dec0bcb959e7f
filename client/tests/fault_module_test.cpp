// A Wi-Fi module that misbehaves on the wire: it answers slowly, cuts its answer short,
// sends a body that never ends, or answers with no HTTP at all. Each request gets its
// clear error within its (shortened) limit, and the same client then works again.
#include "client/src/lib/log.hpp"
#include "client/src/wifi/import.hpp"
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/name_file.hpp"
#include "client/src/xpico/request.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace omvela::xpico {
namespace {

using namespace std::chrono_literals;

// How long the scripted module waits for what it expects of the client before it gives
// up: long, since a loaded machine may run the client late, and free when it comes.
constexpr auto kModulePatience = 10s;

const auto kLoopback = boost::asio::ip::make_address("127.0.0.1");

// One accepted connection, seen from the module's side.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() { ::close(fd_); }
  // The request line and header fields, then as much body as they announce.
  std::string read_request() {
    std::string in;
    std::size_t want = std::string::npos;
    char buf[4096];
    while (want == std::string::npos || in.size() < want) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kModulePatience).count())) <= 0) break;
      auto got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) break;
      in.append(buf, static_cast<std::size_t>(got));
      if (auto end = in.find("\r\n\r\n"); want == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        if (auto at = in.find("Content-Length: "); at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
        want = end + 4 + length;
      }
    }
    return in;
  }
  // The request line and header fields only; the body stays unread.
  void read_head() {
    std::string in;
    char ch;
    while (!in.ends_with("\r\n\r\n") && ::recv(fd_, &ch, 1, 0) == 1) in += ch;
  }
  // False once the client has gone.
  bool send(std::string_view text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) >= 0; }
  // True when the client closes within `limit`.
  bool closed_by_client(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    char b[256];
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && ::recv(fd_, b, sizeof b, 0) <= 0;
  }

 private:
  int fd_;
};

// A module on 127.0.0.1 that serves its connections one after another on a thread of
// its own; the script gets each connection and its number, from 0.
class ScriptedModule {
 public:
  using Script = std::function<void(Conn&, int)>;
  explicit ScriptedModule(Script script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      for (int n = 0; !stop_; ++n) {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 50) <= 0) {
        }
        if (stop_) return;
        Conn conn(::accept(listen_, nullptr, nullptr));
        script(conn, n);
      }
    });
  }
  ~ScriptedModule() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

std::string answer(std::string_view body) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     body.size(), body);
}

constexpr std::string_view kNameFile =
    R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[Wedge 2]]></name><sample>ms</sample></xml>)";

// The module's own waits, and answers capped at 64 KiB.
XpicoOptions capped() {
  XpicoOptions o;
  o.body_limit = 64 * 1024;
  return o;
}

// The first connection of each case misbehaves; the second is a good answer, read by
// the same client. Only where the fault is slowness does the name file's wait run out,
// after a second; every other fault shows whenever a loaded machine gets to it.
TEST(ModuleFault, EachFaultIsToldAndTheClientRecovers) {
  struct Case {
    const char* name;
    std::function<void(Conn&)> fault;
    Error::Kind kind;
    std::string text;  // {} stands for "GET http://127.0.0.1:PORT/ajax/fs/config.xml"
  };
  const std::string full = answer(kNameFile);
  // At a byte per 10 ms, a minute's answer: the client's limit runs out first however
  // late a loaded machine runs its clock.
  const std::string slow = answer(std::string(kNameFile) + std::string(6000, ' '));
  const Case cases[] = {
      {"answers one byte at a time, slower than the limit",
       [&](Conn& c) {
         for (char ch : slow) {
           if (!c.send(std::string_view(&ch, 1))) return;
           std::this_thread::sleep_for(10ms);
         }
       },
       Error::Kind::Timeout, "timed out waiting for HTTP response ({}: no complete answer within 1 s)"},
      {"never answers", [](Conn& c) { EXPECT_TRUE(c.closed_by_client(kModulePatience)); }, Error::Kind::Timeout,
       "timed out waiting for HTTP response ({}: no complete answer within 1 s)"},
      {"cuts the body short", [&](Conn& c) { c.send(full.substr(0, full.size() - 20)); }, Error::Kind::Http,
       "HTTP: {}: reading the answer: partial message"},
      {"cuts the header short", [](Conn& c) { c.send("HTTP/1.1 200 OK\r\nContent-Le"); }, Error::Kind::Http,
       "HTTP: {}: reading the answer: partial message"},
      {"sends a body that never ends",
       [](Conn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n");
         const std::string piece(4096, 'x');
         for (int i = 0; i < 10'000 && c.send(piece); ++i) {
         }
       },
       Error::Kind::Http, "HTTP: {}: the answer is larger than 65536 bytes"},
      {"sends chunks that never end",
       [](Conn& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
         for (int i = 0; i < 10'000 && c.send(chunk); ++i) {
         }
       },
       Error::Kind::Http, "HTTP: {}: the answer is larger than 65536 bytes"},
      {"speaks no HTTP", [](Conn& c) { c.send(std::string_view("\x00\xFFSSH-2.0\r\n\r\n", 13)); }, Error::Kind::Http,
       "HTTP: {}: reading the answer: bad version"},
  };
  for (const auto& c : cases) {
    ScriptedModule module([&](Conn& conn, int n) {
      conn.read_request();
      if (n == 0)
        c.fault(conn);
      else
        conn.send(answer(kNameFile));
    });
    auto options = capped();
    if (c.kind == Error::Kind::Timeout) options.name_file = 1s;
    auto client = *XpicoClient::create(kLoopback, module.port(), "admin", "pw", options);
    auto bad = testing::run(read_name_file(client));
    ASSERT_FALSE(bad.has_value()) << c.name;
    EXPECT_EQ(bad.error().kind(), c.kind) << c.name;
    std::string want = c.text;
    want.replace(want.find("{}"), 2, fmt::format("GET http://127.0.0.1:{}/ajax/fs/config.xml", module.port()));
    EXPECT_EQ(to_string(bad.error()), want) << c.name;

    // The module may still be busy ending the fault: a long wait for the good answer.
    auto good = testing::run(request_text(client, "GET", kNameFileReadPath, {}, std::nullopt, 30s));
    ASSERT_TRUE(good.has_value()) << c.name << ": " << to_string(good.error());
    EXPECT_EQ(*good, kNameFile);
  }
}

// A slow module that still finishes inside the limit is simply slow.
TEST(ModuleFault, SlowButInTimeIsAnAnswer) {
  ScriptedModule module([](Conn& c, int) {
    c.read_request();
    const auto text = answer(kNameFile);
    for (std::size_t at = 0; at < text.size(); at += 16) {
      c.send(std::string_view(text).substr(at, 16));
      std::this_thread::sleep_for(5ms);
    }
  });
  auto client = *XpicoClient::create(kLoopback, module.port(), "admin", "pw", capped());
  auto r = testing::run(read_name_file(client));
  ASSERT_TRUE(r.has_value()) << to_string(r.error());
  EXPECT_EQ(r->name, "Wedge 2");
}

// An import that goes wrong half way is told as such, and neither the error nor the
// log shows the passphrase it carried, even when the module quotes it in its answer.
TEST(ModuleFault, ImportCutOffOrRefusedNeverShowsThePassphrase) {
  constexpr std::string_view kSecret = "ap-secret-77";
  const auto body =
      wifi::build_config_record(std::nullopt, wifi::ApSettings{"Unit 7", wifi::ApPassphrase::set(std::string(kSecret))});
  ASSERT_TRUE(body.has_value());
  ASSERT_NE(body->find(kSecret), std::string::npos);
  struct Case {
    const char* name;
    std::function<void(Conn&)> fault;
  };
  const Case cases[] = {
      {"drops the connection before the request is all read", [](Conn& c) { c.read_head(); }},
      {"drops the connection once the record is in", [](Conn& c) { c.read_request(); }},
      {"answers half an answer", [](Conn& c) { c.read_request(), c.send("HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n<x"); }},
      {"quotes the passphrase in its error page",
       [&](Conn& c) {
         const std::string request = c.read_request();
         const std::string quoted = request.find(kSecret) != std::string::npos ? std::string(kSecret) : "?";
         const std::string page = "<html><body>Passphrase " + quoted + " rejected</body></html>";
         c.send(fmt::format("HTTP/1.1 500 Internal Server Error\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                            page.size(), page));
       }},
  };
  for (const auto& c : cases) {
    // The client first asks whether a login is wanted (here: none), then imports.
    ScriptedModule module([&](Conn& conn, int n) {
      if (n > 0) return c.fault(conn);
      conn.read_request();
      conn.send(answer("<statusrecord/>"));
    });
    auto client = *XpicoClient::create(kLoopback, module.port(), "admin", "pw", capped());
    log::Capture logged;
    auto r = testing::run(wifi::import_config(client, *body));
    ASSERT_FALSE(r.has_value()) << c.name;
    const std::string text = to_string(r.error());
    EXPECT_NE(text.find("/import/config"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << c.name << ": " << text;
    EXPECT_TRUE(logged.contains("import record")) << c.name;
    for (const std::string& line : logged.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << c.name << ": " << line;
  }
}

}  // namespace
}  // namespace omvela::xpico
