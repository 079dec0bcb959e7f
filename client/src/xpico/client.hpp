#pragma once
// The client of one unit's Wi-Fi module. It learns the module's login scheme from its
// first 401 (Digest with a challenge whose nonce count it keeps, or Basic where the
// module offers Basic and no Digest) and shares what it learned with every client the
// run made for the same module (`LoginMemory`), copies included. The login goes out only
// in a form the module offered, and never in a weaker one than it offered before.
#include "client/src/lib/error.hpp"
#include "client/src/xpico/digest.hpp"
#include "client/src/xpico/http.hpp"
#include "client/src/xpico/login_memory.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::xpico {

inline constexpr std::string_view kDefaultUser = "admin";
inline constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

class SecretFilter;

// Why a login name cannot be used ("a Wi-Fi module login name cannot hold a colon"), or
// none when it can.
std::optional<std::string_view> login_name_fault(std::string_view user);

// Status code and the body as the module sent it, not yet judged: whatever shows of it
// goes through `clean_text` or is described by its size (`not_text`).
struct Reply {
  unsigned status = 0;
  std::string text;
};

class XpicoClient {
 public:
  // Refuses a user name with a colon: the module reads a Basic login's name up to its
  // first colon, and which scheme it asks for is only learned from its first 401.
  // `memory`: the run's, shared with every other client of the module; without one the
  // client learns for itself alone.
  static Result<XpicoClient> create(const boost::asio::ip::address& ip, std::uint16_t port, std::string user,
                                    std::string password, XpicoOptions options = {},
                                    const std::shared_ptr<LoginMemory>& memory = nullptr);
  // Port 80, user "admin" and the modules' factory password (a build setting).
  static Result<XpicoClient> with_default_login(const boost::asio::ip::address& ip, XpicoOptions options = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& host() const { return host_; }
  const std::string& user() const { return user_; }
  const boost::asio::ip::address& address() const { return ip_; }
  std::uint16_t port() const { return port_; }
  const XpicoOptions& options() const { return http_->options(); }

  // A copy sharing this client's login that keeps `secrets` (the passphrases about to
  // be sent) out of every error and log line it makes from the module's answers.
  XpicoClient hiding(std::shared_ptr<const SecretFilter> secrets) const;
  // Null when the client hides nothing.
  const SecretFilter* secrets() const { return secrets_.get(); }

  // Exclusive access to the login shared with the module's other clients (its state and
  // the module's offer); hold it only for a short computation.
  using AuthLock = ModuleAuth::Lock;
  AuthLock lock_auth() const;
  AuthState auth_state() const;

  // The `Authorization` value for the next request, if the module wants one. Under
  // Digest this counts one more use of the challenge.
  Result<std::optional<std::string>> authorization_header(std::string_view method, std::string_view path,
                                                          std::string_view body = {}) const;

  // With `secret`, a redirect off the module is an error instead of being followed.
  boost::asio::awaitable<Result<HttpAnswer>> send_request(std::string_view method, std::string_view path,
                                                          std::string_view body,
                                                          std::optional<std::string_view> content_type,
                                                          Millis timeout, const SecretBody* secret = nullptr) const;

  // Learns Digest or Basic from the challenges of a 401 answer. A Digest challenge it
  // cannot answer, a 401 that offers neither, one that could not be read whole, one that
  // offers only Basic after the module offered Digest, or only a weaker Digest hash than
  // it offered, is an error, and the login stays as it was.
  Result<void> learn_challenge(const HttpAnswer& answer) const;

  // One request with the login handled: a probe before the first request with a
  // body, one resend after a 401.
  boost::asio::awaitable<Result<Reply>> send_with_login(std::string_view method, std::string_view path,
                                                        std::string_view body,
                                                        std::optional<std::string_view> content_type,
                                                        Millis timeout, const SecretBody* secret = nullptr) const;

 private:
  XpicoClient() = default;
  // The login a 401's challenges ask for, judged against the module's offer and kept for
  // all its clients. `only_stale`: from a hop a redirect led to, where only a Digest
  // nonce that ran out is taken here (anything else is the request's resend to learn).
  // The kind kept, or none.
  Result<std::optional<AuthState::Kind>> adopt(const HeaderFields& fields, bool only_stale) const;

  std::string base_url_;
  std::string host_;
  std::string user_;
  std::string password_;
  std::shared_ptr<const HttpClient> http_;
  std::shared_ptr<ModuleAuth> auth_;
  std::shared_ptr<const SecretFilter> secrets_;
  boost::asio::ip::address ip_;
  std::uint16_t port_ = 80;
};

}  // namespace omvela::xpico
