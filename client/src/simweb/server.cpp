#include "client/src/simweb/server.hpp"

#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace omvela::sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "omvela_client::simweb";
constexpr std::size_t kReadPiece = 4096;

struct SharedModule {
  explicit SharedModule(SimModule m) : module(std::move(m)) {}
  std::mutex mutex;
  SimModule module;
};

std::optional<std::size_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::size_t>(c - '0');
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

enum class ReadEnd { Data, Closed, Failed };

// One read of up to kReadPiece bytes appended to `buffer`, bounded by the idle time-out.
asio::awaitable<ReadEnd> read_piece(tcp::socket& socket, std::string& buffer, std::chrono::milliseconds idle) {
  auto old = buffer.size();
  buffer.resize(old + kReadPiece);
  asio::steady_timer timer(socket.get_executor(), idle);
  auto result = co_await (socket.async_read_some(asio::buffer(buffer.data() + old, kReadPiece),
                                                 asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (result.index() == 1) {
    buffer.resize(old);
    co_return ReadEnd::Failed;
  }
  auto [ec, n] = std::get<0>(result);
  buffer.resize(old + n);
  if (n > 0) co_return ReadEnd::Data;
  co_return ec == asio::error::eof ? ReadEnd::Closed : ReadEnd::Failed;
}

asio::awaitable<void> serve_module_connection(tcp::socket socket, std::shared_ptr<SharedModule> shared,
                                              SimWebOptions options) {
  std::string buffer;
  std::size_t header_end = 0;
  for (;;) {
    if (co_await read_piece(socket, buffer, options.idle_timeout) != ReadEnd::Data) co_return;
    if (auto end = find_header_end(buffer)) {
      header_end = *end;
      break;
    }
    if (buffer.size() > kMaxHeaderBytes) co_return;
  }
  auto wanted = header_end + request_content_length(std::string_view(buffer).substr(0, header_end));
  while (buffer.size() < wanted) {
    auto end = co_await read_piece(socket, buffer, options.idle_timeout);
    if (end == ReadEnd::Failed) co_return;
    if (end == ReadEnd::Closed) break;
  }

  std::optional<std::string> reply;
  {
    std::lock_guard lock(shared->mutex);
    reply = answer_module_request(shared->module, std::string_view(buffer).substr(0, header_end),
                                  std::string_view(buffer).substr(header_end));
  }
  if (!reply) co_return;
  co_await asio::async_write(socket, asio::buffer(*reply), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

std::optional<std::size_t> find_header_end(std::string_view buffer) {
  auto at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

std::size_t request_content_length(std::string_view header) {
  constexpr std::string_view key = "content-length:";
  while (!header.empty()) {
    auto nl = header.find('\n');
    auto line = header.substr(0, nl);
    header.remove_prefix(nl == std::string_view::npos ? header.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < key.size()) continue;
    bool match = std::equal(key.begin(), key.end(), line.begin(), [](char k, char c) {
      return k == static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (!match) continue;
    if (auto n = parse_length(trim_blanks(line.substr(key.size())))) return std::min(*n, kMaxBodyBytes);
  }
  return 0;
}

std::optional<std::string> answer_module_request(SimModule& module, std::string_view raw_header,
                                                 std::string_view raw_body) {
  auto header = lossy_utf8(raw_header);
  std::string_view words = header;
  std::string_view word[2];
  for (auto& w : word) {
    auto b = words.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    words.remove_prefix(b);
    auto e = std::min(words.find_first_of(" \t\r\n\f\v"), words.size());
    w = words.substr(0, e);
    words.remove_prefix(e);
  }
  auto body = lossy_utf8(raw_body);
  log::debug(kTarget, "sim web: {} {}", escape_controls(word[0]), escape_controls(word[1]));

  auto answer = route_module_request(module, word[0], word[1], body);
  auto status = answer ? "200 OK" : "404 Not Found";
  auto text = answer.value_or("not found");
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/xml\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, text.size(), text);
}

asio::awaitable<void> accept_module_connections(tcp::acceptor listener, SimModule module, SimWebOptions options) {
  auto shared = std::make_shared<SharedModule>(std::move(module));
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Each connection gets an executor of its own (a loop, or a strand): its read and
    // its idle timer race.
    auto strand = async::next_loop(listener.get_executor());
    auto [ec, socket] = co_await accept_connection(listener, strand);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    if (ec) {
      asio::steady_timer pause(executor, options.accept_backoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    asio::co_spawn(strand, serve_module_connection(std::move(socket), shared, options), asio::detached);
  }
}

}  // namespace omvela::sim
