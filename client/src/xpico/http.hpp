#pragma once
// The plain HTTP/1.1 client the module client sends with: one TCP connection per
// request (modules keep few sockets and drop idle ones), a total deadline per
// request, redirects followed within limits, no proxy and no cookies. Header
// values are checked before sending, and answer bodies are capped.
#include "client/src/lib/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace omvela::xpico {

class SecretFilter;

using Millis = std::chrono::milliseconds;

// Every wait of the module client; tests shorten them.
struct XpicoOptions {
  Millis connect{5000};
  Millis request{10000};    // most module requests, and the login probe
  // Reading and writing the unit-name file: the console's `name` and the app's rename
  // wait on it as long as on any other request; the unit listings' name reads bound
  // it by limits of their own.
  Millis name_file{10000};
  Millis import{15000};     // the configuration import
  unsigned max_redirects = 10;
  std::size_t body_limit = 8 * 1024 * 1024;
};

// The `Authorization` value for a request about to go to the module (method, path,
// body), or none; asked again for each redirect that stays on the module, because a
// Digest login names its path and counts its uses.
using LoginFor =
    std::function<Result<std::optional<std::string>>(std::string_view, std::string_view, std::string_view)>;

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Reads a 401 that a hop a redirect led to on the module answered to a login (method,
// path, the answer's header fields): true when the module only said the Digest nonce
// had run out and its new challenge is now kept, so the hop is sent once more.
using RenewLogin = std::function<Result<bool>(std::string_view, std::string_view, const HeaderFields&)>;

// A request whose body holds a secret, named for the error: a redirect off the host and
// port it was sent to is not followed.
struct SecretBody {
  std::string name;    // "the import"
  std::string reason;  // "it carries the Wi-Fi passphrases"
};

struct HttpRequest {
  std::string method;
  std::string target;  // absolute path
  std::string host;    // the Host header
  std::optional<std::string> content_type;
  std::optional<std::string> authorization;  // used when `login` is not set
  LoginFor login;
  RenewLogin renew;
  std::optional<SecretBody> secret;
  // Passphrases the module may quote back, in a redirect's address as anywhere else.
  const SecretFilter* secrets = nullptr;
  std::string body;
};

// A place a request goes to: the host as a URL writes it (an IPv6 address without its
// brackets), the port and the path with its query.
struct Location {
  std::string host;
  std::uint16_t port = 80;
  std::string target;
};

// Where a redirect's Location value points, read against the place of the request it
// answers (RFC 3986 references: a name beside the current path, "../", a query alone).
// Dot segments that would climb above the root are dropped ("../../x" from "/a" is
// "/x"). None when it is not followed: a value that does not read as a URL, any scheme
// but plain http, a host named without a scheme ("//host/"), a login in it, no host, or
// a port outside 1 to 65535.
std::optional<Location> read_location(std::string_view location, const Location& current);

// A place as errors quote it: "http://host:port/path", made fit to show and cut to
// kAnswerLineMaxChars characters and "…", as a redirect may point anywhere, at any length;
// left out whole when it may hold one of `secrets` (see `shown_text`), as a cut one would
// show the beginning of a passphrase that no filter finds afterwards.
std::string shown_place(std::string_view host, std::uint16_t port, std::string_view target,
                        const SecretFilter* secrets = nullptr);

// How far a failed exchange got before it failed: NotSent, the peer was never reached;
// Sent, the request had gone out (whole or in part) and no whole answer came, in time or
// at all, as when the peer drops the connection; Other, anything else, such as an answer
// refused by its status, a login that could not be made or an answer that did not read.
enum class Reach : std::uint8_t { NotSent, Sent, Other };
Reach how_far(const Error& error);

// The text of a host in a URL or Host header: IPv6 in brackets.
std::string host_text(const boost::asio::ip::address& ip);
// The Host header value: the port left out when it is 80.
std::string host_header(std::string_view host, std::uint16_t port);
// "404 Not Found"; "<unknown status code>" for a code without a reason phrase.
std::string status_text(unsigned status);

class HttpConnection;

// An answer whose status and header fields have arrived; the body is read on demand,
// under the same deadline as the request.
class HttpAnswer {
 public:
  HttpAnswer(unsigned status, HeaderFields fields, std::shared_ptr<HttpConnection> conn, bool login_renewed = false);
  HttpAnswer(HttpAnswer&&) noexcept;
  HttpAnswer& operator=(HttpAnswer&&) noexcept;
  ~HttpAnswer();

  unsigned status() const { return status_; }
  // Header fields in the order received; a name may occur several times.
  const HeaderFields& fields() const { return fields_; }
  // The hop that answered had been sent again already, with the new nonce of a Digest
  // challenge that ran out: its 401 is final.
  bool login_renewed() const { return login_renewed_; }

  // The raw body bytes. Only once.
  boost::asio::awaitable<Result<std::string>> read_body();

 private:
  unsigned status_;
  HeaderFields fields_;
  std::shared_ptr<HttpConnection> conn_;
  bool login_renewed_ = false;
};

class HttpClient {
 public:
  explicit HttpClient(XpicoOptions options) : options_(options) {}
  const XpicoOptions& options() const { return options_; }

  // Sends the request to ip:port and waits for the status line and header fields
  // of the final answer (after redirects). A 401 from a hop after the request left the
  // module is an error: it is not the module's login to learn or answer.
  boost::asio::awaitable<Result<HttpAnswer>> send(boost::asio::ip::address ip, std::uint16_t port, HttpRequest request,
                                                  Millis timeout) const;

 private:
  XpicoOptions options_;
};

}  // namespace omvela::xpico
