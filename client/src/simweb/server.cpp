#include "client/src/simweb/server.hpp"

#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <expected>
#include <mutex>

namespace omvela::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "omvela_client::simweb";
constexpr std::size_t kReadPiece = 4096;

struct SharedModule {
  SharedModule(SimModule m, UnitPower p) : module(std::move(m)), power(std::move(p)) {}
  std::mutex mutex;
  SimModule module;
  const UnitPower power;
};

// A decimal count; one too large for any count reads as the largest, which is over
// every limit the module keeps.
std::optional<std::size_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::size_t>(c - '0');
    value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
  }
  return value;
}

// Calls `take` with the value of each header line, in order, that starts with `key`
// (lower case, colon included) in any case. Lines end at LF, a CR before it dropped.
template <class Take>
void for_each_field(std::string_view header, std::string_view key, Take take) {
  while (!header.empty()) {
    auto nl = header.find('\n');
    auto line = header.substr(0, nl);
    header.remove_prefix(nl == std::string_view::npos ? header.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < key.size()) continue;
    bool match = std::equal(key.begin(), key.end(), line.begin(), [](char k, char c) {
      return k == static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (match) take(line.substr(key.size()));
  }
}

// The first two words of a header, the request line's method and path; nothing when
// it has fewer.
std::optional<std::array<std::string_view, 2>> method_and_path(std::string_view header) {
  std::array<std::string_view, 2> word;
  for (auto& w : word) {
    auto b = header.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    header.remove_prefix(b);
    auto e = std::min(header.find_first_of(" \t\r\n\f\v"), header.size());
    w = header.substr(0, e);
    header.remove_prefix(e);
  }
  return word;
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

// The body of a chunked request, read on from what `buffer` holds (its header and what
// came with it); the status to refuse it with when it does not read as one; nothing
// when the peer fails or goes quiet before its last chunk.
asio::awaitable<std::optional<std::expected<std::string, std::string_view>>> read_chunked_body(
    tcp::socket& socket, std::string& buffer, std::chrono::milliseconds idle) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  parser.body_limit(kMaxBodyBytes);
  parser.eager(true);
  std::size_t used = 0;
  for (;;) {
    beast::error_code ec;
    used += parser.put(asio::buffer(buffer.data() + used, buffer.size() - used), ec);
    if (parser.is_done()) co_return std::move(parser.get().body());
    if (ec == http::error::body_limit) co_return std::unexpected(std::string_view("413 Payload Too Large"));
    if (ec && ec != http::error::need_more) co_return std::unexpected(std::string_view("400 Bad Request"));
    if (used < buffer.size() && !ec) continue;
    auto end = co_await read_piece(socket, buffer, idle);
    if (end == ReadEnd::Failed) co_return std::nullopt;
    // A body cut off before its last chunk is no import.
    if (end == ReadEnd::Closed) co_return std::unexpected(std::string_view("400 Bad Request"));
  }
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
  const auto header = std::string_view(buffer).substr(0, header_end);
  std::optional<std::string> reply;
  std::optional<std::string> chunked;
  switch (request_framing(header)) {
    case BodyFraming::Length: {
      const auto told = request_body_length(header);
      if (!told) {
        log::info(kTarget, "sim web: an import {}; not read", told.error());
        reply = module_answer("400 Bad Request", "not read");
        break;
      }
      // Refused before a byte of it is read: the module keeps no more than this.
      const auto length = *told;
      if (length > kMaxBodyBytes) {
        log::info(kTarget, "sim web: a request announces {} body bytes, more than the {} kept; not read", length,
                  kMaxBodyBytes);
        reply = module_answer("413 Payload Too Large", "not read");
        break;
      }
      while (buffer.size() - header_end < length) {
        auto end = co_await read_piece(socket, buffer, options.idle_timeout);
        if (end == ReadEnd::Failed) co_return;
        // Part of a record is no import: nothing is applied, and if the peer is still
        // there it learns so.
        if (end == ReadEnd::Closed) {
          log::info(kTarget, "sim web: a request ended after {} of its {} body bytes; not read",
                    buffer.size() - header_end, length);
          reply = module_answer("400 Bad Request", "not read");
          break;
        }
      }
      break;
    }
    case BodyFraming::Chunked: {
      auto body = co_await read_chunked_body(socket, buffer, options.idle_timeout);
      if (!body) co_return;
      if (*body) chunked = std::move(**body);
      else reply = module_answer(body->error(), "not read");
      break;
    }
    // The module would have to guess where the body ends, and an import it guessed
    // wrong must not be taken for one that happened.
    case BodyFraming::Unknown: reply = module_answer("411 Length Required", "not read"); break;
  }

  if (!reply) {
    std::lock_guard lock(shared->mutex);
    reply = answer_module_request(shared->module, std::string_view(buffer).substr(0, header_end),
                                  chunked ? std::string_view(*chunked) : std::string_view(buffer).substr(header_end),
                                  shared->power);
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
  std::optional<std::size_t> length;
  for_each_field(header, "content-length:", [&](std::string_view value) {
    if (!length) length = parse_length(trim_blanks(value));
  });
  return length.value_or(0);
}

std::expected<std::size_t, std::string> request_body_length(std::string_view header) {
  const auto words = method_and_path(header);
  if (!words || (*words)[0] != "POST" || (*words)[1] != "/import/config") return request_content_length(header);
  std::optional<std::size_t> length;
  std::string first;  // the text that told it
  std::optional<std::string> fault;
  for_each_field(header, "content-length:", [&](std::string_view value) {
    if (fault) return;
    // A field may list the count more than once, as a proxy that joins fields writes it.
    for (auto rest = value;;) {
      const auto comma = rest.find(',');
      const auto item = trim_blanks(rest.substr(0, comma));
      if (item.empty() || !std::ranges::all_of(item, [](char c) { return c >= '0' && c <= '9'; })) {
        fault = fmt::format("with the Content-Length {}", omvela::quoted(cut_bytes(trim_blanks(value), 40)));
        return;
      }
      const auto count = parse_length(item);
      if (!length) {
        length = count;
        first = item;
      } else if (*length != *count) {
        fault = fmt::format("with the Content-Lengths {} and {}", omvela::quoted(cut_bytes(first, 40)),
                            omvela::quoted(cut_bytes(item, 40)));
        return;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  });
  if (fault) return std::unexpected(std::move(*fault));
  if (!length) return std::unexpected(std::string("without a Content-Length"));
  return *length;
}

std::optional<std::string> answer_module_request(SimModule& module, std::string_view raw_header,
                                                 std::string_view raw_body, const UnitPower& power) {
  auto header = lossy_utf8(raw_header);
  const auto word = method_and_path(header);
  if (!word) return std::nullopt;
  auto body = lossy_utf8(raw_body);
  log::debug(kTarget, "sim web: {} {}", escape_controls((*word)[0]), escape_controls((*word)[1]));

  if (power && (*word)[0] == "POST" && ((*word)[1] == kPowerOffPath || (*word)[1] == kPowerOnPath)) {
    const bool on = (*word)[1] == kPowerOnPath;
    power(on);
    return module_answer("200 OK", on ? "on" : "off");
  }
  auto answer = route_module_request(module, (*word)[0], (*word)[1], body);
  if (!answer) return module_answer("404 Not Found", "not found");
  return module_answer("200 OK", *answer);
}

std::string module_answer(std::string_view status, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/xml\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

BodyFraming request_framing(std::string_view header) {
  std::optional<std::string> last;
  for_each_field(header, "transfer-encoding:", [&](std::string_view value) {
    auto codings = trim_blanks(value);
    if (codings.empty()) return;
    auto comma = codings.rfind(',');
    last = ascii_lower(trim_blanks(comma == std::string_view::npos ? codings : codings.substr(comma + 1)));
  });
  if (!last) return BodyFraming::Length;
  return *last == "chunked" ? BodyFraming::Chunked : BodyFraming::Unknown;
}

asio::awaitable<void> accept_module_connections(tcp::acceptor listener, SimModule module, SimWebOptions options,
                                                UnitPower power) {
  auto shared = std::make_shared<SharedModule>(std::move(module), std::move(power));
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
