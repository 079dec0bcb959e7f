#include "client/src/xpico/http.hpp"

#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/src/xpico/xml.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <charconv>

namespace omvela::xpico {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The steps of an exchange as its errors name them ("POST http://…: connecting: …"),
// and the two ways a time-out is told: `how_far` reads them back.
constexpr std::string_view kResolving = "resolving";
constexpr std::string_view kConnecting = "connecting";
constexpr std::string_view kSending = "sending";
constexpr std::string_view kReading = "reading the answer";
constexpr std::string_view kNoConnection = "could not connect";
constexpr std::string_view kNoAnswer = "no complete answer";


std::string duration_text(Millis d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

std::string size_text(std::size_t n) {
  if (n % (1024 * 1024) == 0) return fmt::format("{} MiB", n / (1024 * 1024));
  return fmt::format("{} bytes", n);
}

// A header value or request line with these bytes would end the line early and let
// the rest be read as a header of its own.
bool breaks_line(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

Error line_break_in(std::string_view header) {
  return Error::http(fmt::format("refusing to send a {} header holding a line break or NUL byte", header));
}

bool bad_target(std::string_view t) {
  if (t.empty() || t.front() != '/') return true;
  for (unsigned char c : t)
    if (c <= 0x20 || c == 0x7F) return true;
  return false;
}

// Boost.URL's `resolve` up to at least 1.81 (Debian 12's) keeps ".." segments that climb
// above the root: "../../../../etc/x" read against "/cgi/old" gives "/../../../etc/x"
// (boostorg/url issue 808). Such a path is asked for as a browser would ask for it, with
// those segments dropped ("/etc/x"). This can go once the system's Boost.URL drops them
// itself.
std::string without_dots_above_root(std::string_view path) {
  for (;;) {
    if (path.starts_with("/../")) path.remove_prefix(3);
    else if (path.starts_with("/./")) path.remove_prefix(2);
    else if (path == "/.." || path == "/.") return "/";
    else return std::string(path);
  }
}

// A peer's text (an address or a host name) as an error quotes it.
std::string shown_peer_text(const SecretFilter* secrets, std::string_view text) {
  return shown_text(secrets, text, cut_chars(clean_text(text), kAnswerLineMaxChars));
}

}  // namespace

std::string shown_place(std::string_view host, std::uint16_t port, std::string_view target,
                        const SecretFilter* secrets) {
  return shown_peer_text(secrets, fmt::format("http://{}:{}{}", host, port, target));
}

class HttpConnection {
 public:
  HttpConnection(asio::any_io_executor ex, std::string what, Millis timeout, std::size_t body_limit)
      : stream(std::move(ex)), what(std::move(what)), timeout(timeout) {
    parser.body_limit(body_limit);
    limit = body_limit;
  }

  Error failure(beast::error_code ec, std::string_view phase) const {
    if (ec == beast::error::timeout) {
      // Whether the request had gone out shows in the words (see `how_far`).
      const bool before = phase == kResolving || phase == kConnecting;
      return Error::timeout(fmt::format("waiting for HTTP response ({}: {} within {})", what,
                                        before ? kNoConnection : kNoAnswer, duration_text(timeout)));
    }
    if (ec == http::error::body_limit) return Error::http(fmt::format("{}: the answer is larger than {}", what, size_text(limit)));
    return Error::http(fmt::format("{}: {}: {}", what, phase, ec.message()));
  }

  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  Clock::time_point deadline;
  std::string what;  // "POST http://host:port/path", for messages
  Millis timeout;
  std::size_t limit = 0;
  bool body_taken = false;
};

std::optional<Location> read_location(std::string_view location, const Location& current) {
  namespace urls = boost::urls;
  if (location.empty() || breaks_line(location)) return std::nullopt;
  auto ref = urls::parse_uri_reference(location);
  // A host named without a scheme ("//host/path") is not followed.
  if (!ref || (!ref->has_scheme() && ref->has_authority())) return std::nullopt;
  // Read against the current path; the place stays the current one unless the location
  // names its own (the stand-in host is never used).
  const auto base_text = fmt::format("http://here{}", current.target);
  auto base = urls::parse_uri(base_text);
  urls::url there;
  if (!base || !urls::resolve(*base, *ref, there)) return std::nullopt;
  // Plain http only: a module speaks nothing else, and a login in the location is not
  // the module's to hand out.
  if (there.scheme_id() != urls::scheme::http || there.has_userinfo()) return std::nullopt;
  auto path = there.encoded_path();
  if (!path.empty() && path.front() != '/') return std::nullopt;
  Location out{current.host, current.port, without_dots_above_root(path)};
  if (there.has_query()) out.target += "?" + std::string(there.encoded_query());
  if (out.target.empty() || out.target.front() != '/') out.target.insert(0, "/");
  if (!ref->has_scheme()) return out;
  switch (there.host_type()) {
    case urls::host_type::ipv4:
    case urls::host_type::ipv6: out.host = std::string(there.encoded_host_address()); break;
    case urls::host_type::name: out.host = std::string(there.encoded_host()); break;
    default: return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  out.port = 80;
  if (auto port = there.port(); !port.empty()) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(v);
  }
  return out;
}

std::string host_text(const asio::ip::address& ip) {
  if (ip.is_v6()) return fmt::format("[{}]", ip.to_string());
  return ip.to_string();
}

std::string host_header(std::string_view host, std::uint16_t port) {
  if (port == 80) return std::string(host);
  return fmt::format("{}:{}", host, port);
}

std::string status_text(unsigned status) {
  auto s = http::int_to_status(status);
  // Codes some servers use but no standard names.
  if (s == http::status::unknown || status == 444 || status == 499 || status == 599) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, std::string_view(http::obsolete_reason(s)));
}

HttpAnswer::HttpAnswer(unsigned status, HeaderFields fields, std::shared_ptr<HttpConnection> conn, bool login_renewed)
    : status_(status), fields_(std::move(fields)), conn_(std::move(conn)), login_renewed_(login_renewed) {}
HttpAnswer::HttpAnswer(HttpAnswer&&) noexcept = default;
HttpAnswer& HttpAnswer::operator=(HttpAnswer&&) noexcept = default;
HttpAnswer::~HttpAnswer() = default;

asio::awaitable<Result<std::string>> HttpAnswer::read_body() {
  if (!conn_ || conn_->body_taken) co_return std::string{};
  conn_->body_taken = true;
  if (!conn_->parser.is_done()) {
    conn_->stream.expires_at(conn_->deadline);
    auto [ec, n] = co_await http::async_read(conn_->stream, conn_->buffer, conn_->parser, kTuple);
    if (ec) {
      auto err = conn_->failure(ec, kReading);
      conn_.reset();
      co_return fail(std::move(err));
    }
  }
  std::string body = std::move(conn_->parser.get().body());
  beast::error_code ignored;
  conn_->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  conn_.reset();
  co_return body;
}

asio::awaitable<Result<HttpAnswer>> HttpClient::send(asio::ip::address ip, std::uint16_t port, HttpRequest req,
                                                     Millis timeout) const {
  using namespace asio::experimental::awaitable_operators;
  if (bad_target(req.target)) co_return fail(Error::http("refusing to send a request path with blanks or control characters"));
  for (auto [name, value] : {std::pair<const char*, const std::optional<std::string>*>{"Host", nullptr},
                             {"Content-Type", &req.content_type},
                             {"Authorization", &req.authorization}}) {
    std::string_view v = value ? (*value ? std::string_view(**value) : std::string_view{}) : std::string_view(req.host);
    if (breaks_line(v)) co_return fail(line_break_in(name));
  }

  auto ex = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + timeout;
  const auto asked = fmt::format("{} {}", req.method, req.target);
  Location here{ip.to_string(), port, req.target};
  std::optional<asio::ip::address> here_ip = ip;
  // Whether every hop so far went to the address and port the request was sent to. Once
  // a redirect has left it, no login goes out again, even to a path back on the module.
  bool on_module = true;
  unsigned redirects = 0;
  // Whether this hop has been sent again with a renewed Digest nonce: once per hop, so a
  // module whose nonces keep running out cannot keep the request going.
  bool renewed = false;

  for (;;) {
    if (on_module && req.login) {
      auto login = req.login(req.method, req.target, req.body);
      if (!login) co_return fail(login.error());
      if (*login && breaks_line(**login)) co_return fail(line_break_in("Authorization"));
      req.authorization = std::move(*login);
    }
    auto url_host = here_ip ? host_text(*here_ip) : here.host;
    // Until a redirect, the place is the one we asked for: ours to tell as it is, whatever
    // the filter makes of the module's words. After one, the module named it.
    auto what = fmt::format("{} {}", req.method,
                            shown_place(url_host, here.port, here.target, redirects == 0 ? nullptr : req.secrets));
    auto conn = std::make_shared<HttpConnection>(ex, what, timeout, options_.body_limit);
    conn->deadline = deadline;

    tcp::endpoint endpoint;
    if (here_ip) {
      endpoint = tcp::endpoint(*here_ip, here.port);
    } else {
      tcp::resolver resolver(ex);
      asio::steady_timer timer(ex, deadline);
      auto result = co_await (resolver.async_resolve(here.host, std::to_string(here.port), kTuple) ||
                              timer.async_wait(kTuple));
      if (result.index() == 1) co_return fail(conn->failure(beast::error::timeout, kResolving));
      auto [ec, found] = std::get<0>(result);
      if (ec || found.empty())
        co_return fail(Error::http(fmt::format("{}: looking up {}: {}", what, shown_peer_text(req.secrets, here.host),
                                               ec ? ec.message() : "no address")));
      endpoint = *found.begin();
    }

    auto connect_by = std::min(deadline, Clock::now() + options_.connect);
    conn->stream.expires_at(connect_by);
    if (auto ec = open_socket(conn->stream.socket(), endpoint.protocol())) co_return fail(conn->failure(ec, kConnecting));
    if (auto [ec] = co_await conn->stream.async_connect(endpoint, kTuple); ec) {
      if (ec == beast::error::timeout && connect_by < deadline)
        co_return fail(Error::timeout(fmt::format("waiting for HTTP response ({}: {} within {})", what, kNoConnection,
                                                  duration_text(options_.connect))));
      co_return fail(conn->failure(ec, kConnecting));
    }

    http::request<http::string_body> out;
    out.version(11);
    out.method_string(req.method);
    out.target(req.target);
    out.set(http::field::host, req.host);
    out.set(http::field::accept, "*/*");
    out.set(http::field::connection, "close");
    if (req.content_type) out.set(http::field::content_type, *req.content_type);
    if (req.authorization) out.set(http::field::authorization, *req.authorization);
    out.body() = req.body;
    out.prepare_payload();

    conn->stream.expires_at(deadline);
    if (auto [ec, n] = co_await http::async_write(conn->stream, out, kTuple); ec)
      co_return fail(conn->failure(ec, kSending));
    if (auto [ec, n] = co_await http::async_read_header(conn->stream, conn->buffer, conn->parser, kTuple); ec)
      co_return fail(conn->failure(ec, kReading));

    const auto& head = conn->parser.get();
    unsigned status = head.result_int();
    // Whoever a redirect led to off the module asks for a login of its own: the module's
    // scheme is learned from the module alone, and its password goes nowhere else.
    if (status == 401 && !on_module)
      co_return fail(Error::http(fmt::format("{}: redirected to {}, which asked for a login: not sent", asked,
                                             shown_place(url_host, here.port, here.target, req.secrets))));
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location_it = head.find(http::field::location);
    std::optional<Location> next;
    if (redirect && location_it != head.end()) next = read_location(location_it->value(), here);
    if (!next) {
      HeaderFields fields;
      for (const auto& f : head) fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
      // A Digest nonce may run out between a redirect on the module and the hop it led
      // to; that hop is answered again with the new nonce, as the module's first 401 is.
      if (status == 401 && redirects > 0 && !renewed && req.authorization && req.renew) {
        auto again = req.renew(req.method, req.target, fields);
        if (!again) co_return fail(again.error());
        if (*again) {
          renewed = true;
          continue;
        }
      }
      co_return HttpAnswer(status, std::move(fields), std::move(conn), renewed);
    }

    boost::system::error_code ec;
    auto next_ip = asio::ip::make_address(next->host, ec);
    std::optional<asio::ip::address> next_addr;
    if (!ec) next_addr = next_ip;
    bool same_place = next->port == here.port && (next_addr && here_ip ? *next_addr == *here_ip : next->host == here.host);
    // A body with a secret in it goes to the module it was meant for and nowhere else,
    // whichever way the redirect would send it (a 302 or 303 drops the body, but the
    // answer of another host would then pass for the module's).
    if (!same_place && req.secret)
      co_return fail(Error::http(fmt::format("the module redirected {} to {}: not followed, {}", req.secret->name,
                                             shown_place(next_addr ? host_text(*next_addr) : next->host, next->port,
                                                         next->target, req.secrets),
                                             req.secret->reason)));
    if (++redirects > options_.max_redirects)
      co_return fail(Error::http(fmt::format("{}: too many redirects (more than {})", what, options_.max_redirects)));
    if (status != 307 && status != 308 && req.method != "HEAD") {
      req.method = "GET";
      req.body.clear();
      req.content_type.reset();
    }
    if (!same_place) {
      // Credentials were meant for the module, not for wherever it points.
      on_module = false;
      req.authorization.reset();
      req.host = host_header(next_addr ? host_text(*next_addr) : next->host, next->port);
      if (breaks_line(req.host) || bad_target(next->target)) co_return fail(Error::http(fmt::format("{}: bad redirect location", what)));
    }
    if (bad_target(next->target)) co_return fail(Error::http(fmt::format("{}: bad redirect location", what)));
    req.target = next->target;
    here = *next;
    here_ip = next_addr;
    renewed = false;
  }
}

Reach how_far(const Error& error) {
  // Our own words come first: "POST http://…: connecting: …", or the same place inside
  // "waiting for HTTP response (…)". The place holds no blank, so the first ": " after
  // it ends it, and what follows is the step; a module's words stand only further on.
  std::string_view text = error.detail();
  if (error.kind() == Error::Kind::Timeout) {
    constexpr std::string_view kWaiting = "waiting for HTTP response (";
    if (!text.starts_with(kWaiting)) return Reach::Other;
    text.remove_prefix(kWaiting.size());
  } else if (error.kind() != Error::Kind::Http) {
    return Reach::Other;
  }
  const auto method_end = text.find(' ');
  if (method_end == std::string_view::npos || !text.substr(method_end + 1).starts_with("http://")) return Reach::Other;
  const auto place_end = text.find(": ", method_end);
  if (place_end == std::string_view::npos) return Reach::Other;
  const auto step = text.substr(place_end + 2);
  auto is = [&](std::string_view words, std::string_view end) { return step.starts_with(fmt::format("{}{}", words, end)); };
  if (error.kind() == Error::Kind::Timeout) {
    if (is(kNoAnswer, " within ")) return Reach::Sent;
    if (is(kNoConnection, " within ")) return Reach::NotSent;
    return Reach::Other;
  }
  if (is(kSending, ": ") || is(kReading, ": ")) return Reach::Sent;
  if (is(kResolving, ": ") || is(kConnecting, ": ") || step.starts_with("looking up ")) return Reach::NotSent;
  return Reach::Other;
}

}  // namespace omvela::xpico
