#pragma once
// A release feed for tests: HTTPS on 127.0.0.x with a certificate from a test CA
// that the test makes with the openssl tool, serving scripted answers per path.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace omvela::testing {

namespace fs = std::filesystem;

// A CA, a server certificate for 127.0.0.1 signed by it, and a second CA that signed
// nothing (to stand for a certificate the client must not trust). `issue` makes more
// server certificates from the first CA.
struct TestCertificates {
  fs::path ca, server_cert, server_key, other_ca;

  struct Issued {
    fs::path cert, key;
  };

  static TestCertificates make(const fs::path& dir) {
    fs::create_directories(dir);
    auto d = dir.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    for (auto name : {"ca", "other-ca"})
      run(fmt::format("openssl req -x509 {} -keyout {}/{}.key -out {}/{}.pem -days 2 -subj /CN=omvela-test-{} "
                      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
                      ec, d, name, d, name, name));
    TestCertificates out{dir / "ca.pem", {}, {}, dir / "other-ca.pem"};
    auto server = out.issue("server", "127.0.0.1", "IP:127.0.0.1");
    out.server_cert = server.cert;
    out.server_key = server.key;
    return out;
  }

  // A server certificate from the CA with this subject common name and, unless
  // `alt_names` is empty, this subjectAltName ("IP:127.0.0.2", "DNS:localhost").
  Issued issue(const std::string& name, const std::string& common_name, const std::string& alt_names) const {
    const auto dir = ca.parent_path();
    const auto d = dir.string();
    {
      std::FILE* f = std::fopen((dir / (name + ".cnf")).c_str(), "w");
      if (!alt_names.empty()) std::fprintf(f, "subjectAltName=%s\n", alt_names.c_str());
      std::fputs("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", f);
      std::fclose(f);
    }
    run(fmt::format("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {0}/{1}.key "
                    "-out {0}/{1}.csr -subj /CN={2}",
                    d, name, common_name));
    run(fmt::format("openssl x509 -req -in {0}/{1}.csr -CA {0}/ca.pem -CAkey {0}/ca.key -CAcreateserial "
                    "-out {0}/{1}.pem -days 2 -extfile {0}/{1}.cnf",
                    d, name));
    return {dir / (name + ".pem"), dir / (name + ".key")};
  }

 private:
  static void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
};

class HttpsFeedServer {
 public:
  struct Route {
    unsigned status = 200;
    std::string body = {};
    std::size_t cut = std::string::npos;  // send only this many body bytes, then close
    bool hold = false;                    // after the cut, keep the connection open
    std::string location = {};            // sent as the Location header when not empty
  };

  explicit HttpsFeedServer(const TestCertificates& certs)
      : HttpsFeedServer(TestCertificates::Issued{certs.server_cert, certs.server_key}) {}
  // A server with this certificate, listening on `address` (any of 127.0.0.0/8).
  explicit HttpsFeedServer(const TestCertificates::Issued& certificate, const std::string& address = "127.0.0.1")
      : ssl_(boost::asio::ssl::context::tls_server) {
    ssl_.use_certificate_chain_file(certificate.cert.string());
    ssl_.use_private_key_file(certificate.key.string(), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address(address), 0});
    acceptor_.listen();
    boost::asio::co_spawn(ioc_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~HttpsFeedServer() {
    ioc_.stop();
    thread_.join();
  }

  // The address of `path` here, naming the server by its address or by `host`.
  std::string url(std::string_view path, std::string_view host = {}) const {
    const auto at = acceptor_.local_endpoint();
    return fmt::format("https://{}:{}{}", host.empty() ? at.address().to_string() : std::string(host), at.port(), path);
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(ioc_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    using boost::asio::use_awaitable;
    try {
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), ssl_);
      co_await stream.async_handshake(boost::asio::ssl::stream_base::server, use_awaitable);
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      co_await http::async_read(stream, buffer, req, use_awaitable);
      Route r{404, "not here"};
      {
        std::lock_guard lock(mutex_);
        ++requests_;
        if (auto it = routes_.find(std::string(req.target())); it != routes_.end()) r = it->second;
      }
      std::string body = r.cut == std::string::npos ? r.body : r.body.substr(0, r.cut);
      std::string head = fmt::format("HTTP/1.1 {} {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n", r.status,
                                     std::string(http::obsolete_reason(http::int_to_status(r.status))),
                                     r.location.empty() ? "" : "Location: " + r.location + "\r\n", r.body.size());
      co_await boost::asio::async_write(stream, boost::asio::buffer(head + body), use_awaitable);
      if (r.hold) {
        boost::asio::steady_timer wait(ioc_, std::chrono::minutes(10));
        co_await wait.async_wait(use_awaitable);
      }
      if (r.cut == std::string::npos) co_await stream.async_shutdown(use_awaitable);
    } catch (...) {
      // A client that gave up, or one that refused our certificate.
    }
  }

  boost::asio::io_context ioc_;
  boost::asio::ssl::context ssl_;
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  int requests_ = 0;
};

}  // namespace omvela::testing
