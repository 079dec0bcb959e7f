#include "client/src/xpico/client.hpp"

#include "build_settings.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/xpico/secret_filter.hpp"
#include "client/src/xpico/xml.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

namespace omvela::xpico {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "omvela_client::xpico";

std::string base64(std::string_view in) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(in.size()), '\0');
  out.resize(b64::encode(out.data(), in.data(), in.size()));
  return out;
}

// The module's words as an error about its login quotes them: cleaned, cut, and left out
// when they may hold a passphrase (`secrets`).
std::string shown_words(const SecretFilter* secrets, std::string_view words, std::string shown) {
  return shown_text(secrets, words, cut_chars(shown, kAnswerLineMaxChars));
}

// "Negotiate, NTLM": each scheme the challenges name, once, in the order named.
std::string scheme_names(const std::vector<AuthChallenge>& challenges) {
  std::vector<std::string_view> names;
  for (const auto& c : challenges)
    if (std::ranges::none_of(names, [&](std::string_view n) { return equals_ascii_nocase(n, c.scheme); }))
      names.push_back(c.scheme);
  return fmt::format("{}", fmt::join(names, ", "));
}

// Every challenge of every `WWW-Authenticate` field of an answer, in order.
std::vector<AuthChallenge> challenges_of(const HeaderFields& fields) {
  std::vector<AuthChallenge> challenges;
  for (const auto& [name, value] : fields) {
    if (!equals_ascii_nocase(name, "WWW-Authenticate")) continue;
    for (auto& c : read_auth_challenges(value)) challenges.push_back(std::move(c));
  }
  return challenges;
}

// Whether the module named Digest in a challenge read whole, one this client can answer
// or not.
bool offers_digest(const std::vector<AuthChallenge>& challenges) {
  return std::ranges::any_of(challenges, [](const AuthChallenge& c) { return c.is("Digest") && !c.fault; });
}

// Whether two challenges are one, whatever each said of its nonce running out.
bool same_challenge(DigestChallenge a, const DigestChallenge& b) {
  a.stale = b.stale;
  return a == b;
}

// The login a 401 asks for, from all its challenges: the strongest Digest challenge this
// client can answer; Basic only when the module offered Basic and no Digest at all, and
// every challenge was read whole; otherwise an error, and nothing is sent. A module that
// offers Digest must not get the password in the clear because we could not read its
// challenge, and text that could not be read may hold one ('Basic realm="x" Digest
// realm="y", …' with its comma missing).
Result<AuthState> login_from(const std::vector<AuthChallenge>& challenges, const SecretFilter* secrets) {
  std::optional<DigestChallenge> best;
  const AuthChallenge* refused = nullptr;
  const AuthChallenge* unread = nullptr;
  std::string reason;
  std::size_t more_refused = 0;
  bool basic = false;
  for (const auto& c : challenges) {
    if (c.fault && !c.is("Digest") && !unread) unread = &c;
    if (c.is("Basic") && !c.fault) basic = true;
    if (!c.is("Digest")) continue;
    auto digest = digest_challenge_of(c);
    if (!digest) {
      if (refused) {
        ++more_refused;
      } else {
        refused = &c;
        reason = std::move(digest.error());
      }
      continue;
    }
    // The first of equally strong ones: the module lists the one it prefers first.
    if (!best || digest_strength(digest->algorithm) > digest_strength(best->algorithm)) best = std::move(*digest);
  }
  if (best) return AuthState{AuthState::Kind::Digest, std::move(*best), 0};
  if (refused) {
    auto text = fmt::format("bad digest challenge {}: {}", shown_words(secrets, refused->text, quoted(refused->text)),
                            shown_words(secrets, reason, clean_text(reason)));
    if (more_refused > 0)
      text += fmt::format(" (and {} more Digest challenge{} this client cannot answer either)", more_refused,
                          more_refused == 1 ? "" : "s");
    return fail(Error::http(std::move(text)));
  }
  if (unread)
    return fail(Error::http(fmt::format("could not read the module's login challenge {} whole ({}); the login was not sent",
                                        shown_words(secrets, unread->text, quoted(unread->text)),
                                        shown_words(secrets, *unread->fault, clean_text(*unread->fault)))));
  if (basic) return AuthState{AuthState::Kind::Basic, {}, 0};
  if (challenges.empty())
    return fail(Error::http(
        "the module asked for a login in no form this client can answer (its answer names no login scheme); "
        "the login was not sent"));
  auto names = scheme_names(challenges);
  return fail(Error::http(fmt::format(
      "the module asked for a login in no form this client can answer (it offers only {}); the login was not sent",
      shown_words(secrets, names, clean_text(names)))));
}
}  // namespace

std::optional<std::string_view> login_name_fault(std::string_view user) {
  if (user.find(':') != std::string_view::npos) return "a Wi-Fi module login name cannot hold a colon";
  return std::nullopt;
}

Result<XpicoClient> XpicoClient::create(const asio::ip::address& ip, std::uint16_t port, std::string user,
                                        std::string password, XpicoOptions options,
                                        const std::shared_ptr<LoginMemory>& memory) {
  if (auto fault = login_name_fault(user)) return fail(Error::other(fmt::format("{}: {}", quoted(user), *fault)));
  XpicoClient c;
  auto host = host_text(ip);
  c.base_url_ = fmt::format("http://{}:{}", host, port);
  c.host_ = host_header(host, port);
  c.user_ = std::move(user);
  c.password_ = std::move(password);
  c.http_ = std::make_shared<const HttpClient>(options);
  c.auth_ = memory ? memory->module(ip, port) : std::make_shared<ModuleAuth>();
  c.ip_ = ip;
  c.port_ = port;
  return c;
}

Result<XpicoClient> XpicoClient::with_default_login(const asio::ip::address& ip, XpicoOptions options) {
  return create(ip, 80, std::string(kDefaultUser), build::kXpicoDefaultPassword, options);
}

XpicoClient XpicoClient::hiding(std::shared_ptr<const SecretFilter> secrets) const {
  XpicoClient copy = *this;
  copy.secrets_ = std::move(secrets);
  return copy;
}

XpicoClient::AuthLock XpicoClient::lock_auth() const {
  // A std::mutex is not poisoned by a holder that threw: the state stays as it was left.
  return auth_->lock();
}

AuthState XpicoClient::auth_state() const {
  auto l = lock_auth();
  return l.state;
}

Result<std::optional<std::string>> XpicoClient::authorization_header(std::string_view method, std::string_view path,
                                                                     std::string_view body) const {
  auto l = lock_auth();
  switch (l.state.kind) {
    case AuthState::Kind::Unknown:
    case AuthState::Kind::NoLogin: return std::optional<std::string>{};
    case AuthState::Kind::Basic: return std::optional<std::string>("Basic " + base64(user_ + ":" + password_));
    case AuthState::Kind::Digest: break;
  }
  auto cnonce = make_cnonce();
  if (!cnonce) return fail(Error::http("digest: " + cnonce.error()));
  ++l.state.nonce_count;
  auto value = digest_authorization(l.state.challenge, DigestInput{user_, password_, method, path, body,
                                                                    l.state.nonce_count, *cnonce});
  if (!value) return fail(Error::http("digest: " + value.error()));
  return std::optional<std::string>(std::move(*value));
}

asio::awaitable<Result<HttpAnswer>> XpicoClient::send_request(std::string_view method, std::string_view path,
                                                              std::string_view body,
                                                              std::optional<std::string_view> content_type,
                                                              Millis timeout, const SecretBody* secret) const {
  HttpRequest req;
  req.method = std::string(method);
  req.target = std::string(path);
  req.host = host_;
  if (content_type) req.content_type = std::string(*content_type);
  req.body = std::string(body);
  // Asked afresh for every hop on the module: a redirected request is a new request
  // to a Digest login, with its own path and the next nonce count.
  req.login = [this](std::string_view m, std::string_view p, std::string_view b) { return authorization_header(m, p, b); };
  req.renew = [this](std::string_view m, std::string_view p, const HeaderFields& fields) -> Result<bool> {
    auto kept = adopt(fields, true);
    if (!kept) return fail(kept.error());
    if (!*kept) return false;
    log::debug(kTarget, "{} {}: the module's Digest nonce ran out; answering again with its new one", m, p);
    return true;
  };
  if (secret) req.secret = *secret;
  req.secrets = secrets_.get();
  log::debug(kTarget, "{} {}{}", method, base_url_, path);
  co_return co_await http_->send(ip_, port_, std::move(req), timeout);
}

Result<std::optional<AuthState::Kind>> XpicoClient::adopt(const HeaderFields& fields, bool only_stale) const {
  const auto challenges = challenges_of(fields);
  auto next = login_from(challenges, secrets_.get());
  auto l = lock_auth();
  auto& offer = l.offer;
  // Kept even when this 401 is refused: the module named Digest, whether or not this
  // client can answer it.
  offer.digest = offer.digest || offers_digest(challenges);
  if (!next) return fail(next.error());
  const bool digest = next->kind == AuthState::Kind::Digest;
  if (only_stale && !(digest && next->challenge.stale)) return std::optional<AuthState::Kind>{};
  if (!digest && offer.digest)
    return fail(Error::http(
        "the module asked for a Digest login before and now offers only Basic, which sends the password in the clear; "
        "the login was not sent"));
  if (digest) {
    const auto algorithm = next->challenge.algorithm;
    if (offer.strongest && digest_strength(algorithm) < digest_strength(*offer.strongest))
      return fail(Error::http(fmt::format(
          "the module asked for a Digest login with {} before and now offers only {}, a weaker hash that makes the "
          "password easier to guess; the login was not sent",
          digest_hash_name(*offer.strongest), digest_hash_name(algorithm))));
    if (!offer.strongest || digest_strength(algorithm) > digest_strength(*offer.strongest)) offer.strongest = algorithm;
    // Clients that sent at once all meet the same 401: the challenge they learn again
    // keeps its count, so no count goes with two answers.
    if (l.state.kind == AuthState::Kind::Digest && same_challenge(l.state.challenge, next->challenge))
      next->nonce_count = l.state.nonce_count;
  }
  l.state = std::move(*next);
  return std::optional(l.state.kind);
}

Result<void> XpicoClient::learn_challenge(const HttpAnswer& answer) const {
  auto kept = adopt(answer.fields(), false);
  if (!kept) return fail(kept.error());
  log::debug(kTarget, "the module asks for {} credentials", *kept == AuthState::Kind::Digest ? "Digest" : "Basic");
  return {};
}

asio::awaitable<Result<Reply>> XpicoClient::send_with_login(std::string_view method, std::string_view path,
                                                            std::string_view body,
                                                            std::optional<std::string_view> content_type,
                                                            Millis timeout, const SecretBody* secret) const {
  if (!body.empty() && auth_state().kind == AuthState::Kind::Unknown) {
    // Learn the login before sending a body: a module that wants credentials would
    // otherwise get (and may act on, or choke on) the body twice.
    auto probe = co_await send_request("POST", "/export/status", "optionalGroupList=Device", kFormType,
                                       options().request);
    if (!probe) co_return fail(probe.error());
    if (probe->status() == 401) {
      if (auto learned = learn_challenge(*probe); !learned) co_return fail(learned.error());
    } else {
      auto l = lock_auth();
      if (l.state.kind == AuthState::Kind::Unknown) l.state.kind = AuthState::Kind::NoLogin;
    }
  }

  auto answer = co_await send_request(method, path, body, content_type, timeout, secret);
  if (!answer) co_return fail(answer.error());
  // A hop that was answered again with a renewed nonce already has had its resend.
  if (answer->status() == 401 && !answer->login_renewed()) {
    if (auto learned = learn_challenge(*answer); !learned) co_return fail(learned.error());
    log::debug(kTarget, "{} {}: the module asked for the login; sending it again with credentials", method, path);
    answer = co_await send_request(method, path, body, content_type, timeout, secret);
    if (!answer) co_return fail(answer.error());
  }
  auto raw = co_await answer->read_body();
  if (!raw) co_return fail(raw.error());
  Reply reply{answer->status(), std::move(*raw)};
  log::debug(kTarget, "{} {}: {}", method, path, status_text(reply.status));
  co_return reply;
}

}  // namespace omvela::xpico
