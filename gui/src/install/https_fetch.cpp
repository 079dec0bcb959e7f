/*
 * Fetches a text or a file over HTTPS, following redirects and holding each body to a limit.
 * https_get_text and https_download fill a Sink and call run, which blocks its caller on an
 * io_context of its own while fetch makes one request_once per hop. Each address, the first and
 * every redirect, passes parse_https_url before a connection is made. The running contexts are
 * kept in one shared set under a mutex, so that stop_transfers can end them from another thread;
 * after that new transfers are refused until allow_transfers is called.
 */
#include "gui/src/install/https_fetch.hpp"

#include "client/src/lib/descriptors.hpp"
#include "gui/src/updater/feed_address.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <mutex>
#include <set>
#include <tuple>

namespace omvela::install {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

namespace {

using Stream = beast::ssl_stream<beast::tcp_stream>;

std::string shown(std::string_view url) { return app::shown_feed_address(url); }

// Decides how the certificate is matched: by address or by name.
bool is_ip(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Where an answer's body goes: a capped string or a file with its size limit.
struct Sink {
  // The callers set either text or file, and request_once picks its limit, its time-out and its
  // way of writing by which one is there.
  std::string* text = nullptr;
  std::size_t text_limit = 0;
  std::FILE* file = nullptr;
  // The exact byte count a file must reach, not only a cap: fewer bytes fail as well as more.
  std::uint64_t size = 0;
  const std::function<void(std::uint64_t)>* progress = nullptr;
};

// What fetch needs to go on or stop; location stays empty when the answer has no such header.
struct Answer {
  unsigned status = 0;
  std::string location;
};

// Makes one GET on a fresh connection and returns whatever status comes back. Only a 200 has its
// body read into the sink, so a redirect's body never mixes with the wanted one.
asio::awaitable<Checked<Answer>> request_once(const HttpsUrl& url, const std::string& shown_url, Sink sink,
                                              const FetchOptions& o) {
  auto ex = co_await asio::this_coro::executor;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_peer);
  boost::system::error_code ec;
  if (o.ca_file)
    ctx.load_verify_file(o.ca_file->string(), ec);
  else
    ctx.set_default_verify_paths(ec);
  if (ec) co_return std::unexpected(fmt::format("cannot load the trusted certificates: {}", ec.message()));

  Stream stream(ex, ctx);
  auto* param = SSL_get0_param(stream.native_handle());
  // An address is matched against the certificate's IP entries. It is not sent as the TLS server
  // name, because that extension carries host names only.
  if (is_ip(url.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
  } else {
    // The name counts only where the certificate lists the names it serves: a subject's
    // common name is not read as one, as browsers no longer read it.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
    SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str());
  }

  auto& tcp_layer = beast::get_lowest_layer(stream);
  auto failed = [&](std::string_view phase, const boost::system::error_code& e) {
    if (e == beast::error::timeout) return fmt::format("{} {} timed out", phase, shown_url);
    return fmt::format("{} {}: {}", phase, shown_url, e.message());
  };

  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                          asio::as_tuple(asio::use_awaitable));
  if (rec) co_return std::unexpected(failed("finding", rec));
  // Each address in turn, the first that takes the connection wins; every attempt
  // gets a socket of its own, opened close-on-exec.
  tcp_layer.expires_after(o.connect);
  // Starts as an error so that an empty address list is reported as a failure and not taken for a
  // connection.
  boost::system::error_code cec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    boost::system::error_code ignored;
    tcp_layer.socket().close(ignored);
    if ((cec = open_socket(tcp_layer.socket(), entry.endpoint().protocol()))) continue;
    std::tie(cec) = co_await tcp_layer.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    // All attempts share the one deadline set before the loop, so after a time-out no later
    // address would have time left. Other errors move on to the next address, and the last one is
    // reported.
    if (!cec || cec == beast::error::timeout) break;
  }
  if (cec) co_return std::unexpected(failed("connecting to", cec));
  tcp_layer.expires_after(o.connect);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    // The handshake's own error says little about a refused certificate; the verify result holds
    // the actual reason.
    auto verify = SSL_get_verify_result(stream.native_handle());
    if (verify != X509_V_OK)
      co_return std::unexpected(fmt::format("the certificate of {} is not trusted: {}", shown_url,
                                            X509_verify_cert_error_string(verify)));
    co_return std::unexpected(failed("TLS handshake with", hec));
  }

  http::request<http::empty_body> req(http::verb::get, url.target, 11);
  // Only an IPv6 address contains a colon here, and the Host header needs its brackets back: "::1"
  // on port 8443 becomes "[::1]:8443". The default port is left out.
  std::string host = url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]";
  if (url.port != 443) host += ":" + std::to_string(url.port);
  req.set(http::field::host, host);
  req.set(http::field::user_agent, "omvela-updater");
  // For text this one deadline covers sending, the header and the whole body. For a file it is set
  // again before each read, so a slow download may take long as long as it keeps moving.
  tcp_layer.expires_after(sink.file ? o.idle : o.feed);
  auto [wec, wn] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
  if (wec) co_return std::unexpected(failed("sending to", wec));

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Beast's own default cap would cut off a large package; the loop below checks the size against
  // the sink instead.
  parser.body_limit(boost::none);
  auto [rhec, rhn] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (rhec) co_return std::unexpected(failed("reading from", rhec));
  Answer answer{parser.get().result_int(), {}};
  if (auto loc = parser.get().find(http::field::location); loc != parser.get().end())
    answer.location = std::string(loc->value());
  if (answer.status != 200) co_return answer;

  std::uint64_t got = 0;
  std::array<char, 1 << 15> chunk{};
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    if (sink.file) tcp_layer.expires_after(o.idle);
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    // Beast reports a full chunk this way. It is the normal sign to empty the buffer and read on,
    // not a failure.
    if (bec == http::error::need_buffer) bec = {};
    // An end of the connection here means a cut body, so what has arrived is not passed off as
    // complete.
    if (bec == http::error::partial_message || bec == asio::error::eof || bec == ssl::error::stream_truncated)
      co_return std::unexpected(fmt::format("{} ended before the whole answer arrived", shown_url));
    if (bec) co_return std::unexpected(failed("reading from", bec));
    // Beast leaves the unused room in size: with 32,768 bytes offered and 32,000 still free, 768
    // arrived.
    std::size_t n = chunk.size() - parser.get().body().size;
    got += n;
    if (sink.text) {
      // Checked before the append, so the text never grows past its limit, whatever length the
      // server announced.
      if (got > sink.text_limit)
        co_return std::unexpected(fmt::format("{} answered more than {} bytes", shown_url, sink.text_limit));
      sink.text->append(chunk.data(), n);
    } else {
      if (got > sink.size)
        co_return std::unexpected(fmt::format("{} sent more than the {} bytes the release was signed with",
                                              shown_url, sink.size));
      if (std::fwrite(chunk.data(), 1, n, sink.file) != n) co_return std::unexpected("cannot write the download to disk");
      if (n && *sink.progress) (*sink.progress)(got);
    }
  }
  // An answer can be complete by its own headers and still be shorter than the release's size.
  if (sink.file && got != sink.size)
    co_return std::unexpected(
        fmt::format("{} sent {} bytes, not the {} the release was signed with", shown_url, got, sink.size));
  // The body is complete by now, so the result of the TLS close is ignored and a server that does
  // not answer it costs at most two seconds.
  tcp_layer.expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  co_return answer;
}

// The address that answered 200, once the redirects are followed.
asio::awaitable<Checked<std::string>> fetch(std::string url, Sink sink, const FetchOptions& o) {
  // A download into a file is a release's package; text is the feed.
  const auto of = sink.file ? AddressOf::Package : AddressOf::Feed;
  // With max_redirects at 5, hops 0 to 4 may redirect and the request at hop 5 must give the
  // answer; one more redirect ends in an error.
  for (unsigned hop = 0;; ++hop) {
    auto parsed = parse_https_url(url, of);
    if (!parsed) co_return std::unexpected(parsed.error());
    auto answer = co_await request_once(*parsed, shown(url), sink, o);
    if (!answer) co_return std::unexpected(answer.error());
    if (answer->status == 200) co_return url;
    bool redirect = answer->status == 301 || answer->status == 302 || answer->status == 303 ||
                    answer->status == 307 || answer->status == 308;
    if (!redirect || answer->location.empty())
      co_return std::unexpected(fmt::format("{} answered HTTP {} {}", shown(url), answer->status,
                                            std::string(http::obsolete_reason(http::int_to_status(answer->status)))));
    if (hop == o.max_redirects) co_return std::unexpected(fmt::format("{} redirects too often", shown(url)));
    // A Location may be relative, so it is read against the address that sent it. The result must
    // be https again, which stops a redirect to plain http.
    auto next = resolve_url(url, answer->location, of);
    if (!next) co_return std::unexpected(next.error());
    url = *next;
  }
}

// The transfers under way, so that closing the app can end them.
struct Transfers {
  // Guards both the set and the flag. The set points at contexts that live on the stack of run, so
  // each must leave it before its run returns.
  std::mutex mutex;
  std::set<asio::io_context*> running;
  bool stopped = false;
};
Transfers& transfers() {
  static Transfers t;
  return t;
}

// Blocks the calling thread until the transfer ends. That keeps the options and the sink's targets
// alive for the coroutine, which holds them by reference or pointer.
Checked<std::string> run(std::string url, Sink sink, const FetchOptions& o) {
  asio::io_context ioc;
  {
    std::lock_guard lock(transfers().mutex);
    // The check and the insert share one lock, so stop_transfers either finds this context in the
    // set or has already made it refuse.
    if (transfers().stopped) return std::unexpected("the app is closing");
    transfers().running.insert(&ioc);
  }
  // Declared after ioc and so destroyed before it: stop_transfers can never reach a context that
  // is gone.
  struct Unregister {
    asio::io_context* ioc;
    ~Unregister() {
      std::lock_guard lock(transfers().mutex);
      transfers().running.erase(ioc);
    }
  } unregister{&ioc};
  // Stays as the result when stop_transfers ends the context, because the completion handler below
  // then does not run.
  Checked<std::string> out = std::unexpected("the transfer was stopped: the app is closing");
  asio::co_spawn(ioc, fetch(std::move(url), sink, o), [&](std::exception_ptr e, Checked<std::string> r) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        out = std::unexpected(std::string(x.what()));
      }
    } else {
      out = std::move(r);
    }
  });
  ioc.run();
  return out;
}

}  // namespace

// A context stopped between its insert and its run() is covered as well: run() returns at once on
// a stopped context.
void stop_transfers() {
  std::lock_guard lock(transfers().mutex);
  transfers().stopped = true;
  for (auto* ioc : transfers().running) ioc->stop();
}

void allow_transfers() {
  std::lock_guard lock(transfers().mutex);
  transfers().stopped = false;
}

// `of` only chooses the wording of the refusal for another scheme; the rules are the same for both
// kinds.
Checked<HttpsUrl> parse_https_url(std::string_view text, AddressOf of) {
  auto url = urls::parse_uri(text);
  if (!url) return std::unexpected(fmt::format("{} is not a valid address", shown(text)));
  if (url->scheme_id() != urls::scheme::https) {
    if (of == AddressOf::Package)
      return std::unexpected(fmt::format("the release's package address must be https://, not {}", shown(text)));
    return std::unexpected(fmt::format("the update feed must be an https:// address, not {}", shown(text)));
  }
  if (url->has_userinfo()) return std::unexpected(fmt::format("{}: a login in the address is not supported", shown(text)));
  HttpsUrl out;
  // encoded_host_address gives an IPv6 address without brackets, as the certificate check needs
  // it. Other kinds of host leave the name empty and are refused below.
  switch (url->host_type()) {
    case urls::host_type::ipv4:
    case urls::host_type::ipv6: out.host = std::string(url->encoded_host_address()); break;
    case urls::host_type::name: out.host = std::string(url->encoded_host()); break;
    default: break;
  }
  auto path = url->encoded_path();
  if (out.host.empty() || (!path.empty() && path.front() != '/'))
    return std::unexpected(fmt::format("{} is not a valid address", shown(text)));
  if (auto port = url->port(); !port.empty()) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535)
      return std::unexpected(fmt::format("{} has no valid port", shown(text)));
    out.port = static_cast<std::uint16_t>(v);
  }
  out.target = std::string(url->encoded_target());
  if (out.target.empty() || out.target.front() != '/') out.target.insert(0, "/");
  return out;
}

Checked<std::string> resolve_url(std::string_view base, std::string_view reference, AddressOf of) {
  if (auto ok = parse_https_url(base); !ok) return std::unexpected(ok.error());
  auto from = urls::parse_uri(base);
  auto ref = urls::parse_uri_reference(reference);
  urls::url out;
  if (!from || !ref || !urls::resolve(*from, *ref, out))
    return std::unexpected(fmt::format("{} is not a valid address", shown(reference)));
  out.remove_fragment();
  if (auto ok = parse_https_url(out.buffer(), of); !ok) return std::unexpected(ok.error());
  return std::string(out.buffer());
}

Checked<FetchedText> https_get_text(std::string_view url, const FetchOptions& options) {
  FetchedText out;
  Sink sink;
  sink.text = &out.body;
  sink.text_limit = options.feed_limit;
  auto done = run(std::string(url), sink, options);
  if (!done) return std::unexpected(done.error());
  // The address after redirects, not the one asked for, so that relative links in the body resolve
  // against the right place.
  out.address = std::move(*done);
  return out;
}

// The file is opened before the transfer starts, so a path that cannot be written fails without a
// request. A failed transfer leaves what was written so far for the caller to deal with.
Checked<void> https_download(std::string_view url, const std::filesystem::path& file, std::uint64_t size,
                             const std::function<void(std::uint64_t)>& progress, const FetchOptions& options) {
  auto out = open_file(file, "wb");
  if (!out) return std::unexpected(fmt::format("cannot create {}", file.string()));
  Sink sink;
  sink.file = out.get();
  sink.size = size;
  sink.progress = &progress;
  auto done = run(std::string(url), sink, options);
  // Closed by hand and not by its owner, because the last buffered bytes are written here and a
  // full disk may show only now. The transfer's own error is reported first.
  const bool written = std::fclose(out.release()) == 0;
  if (!done) return std::unexpected(done.error());
  if (!written) return std::unexpected("cannot write the download to disk");
  return {};
}

}  // namespace omvela::install
