// The module client's login and transport against a scripted module on 127.0.0.1.
#include "client/src/lib/log.hpp"
#include "client/src/wifi/apply.hpp"
#include "client/src/wifi/import.hpp"
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/http.hpp"
#include "client/src/xpico/request.hpp"
#include "client/src/xpico/xml.hpp"
#include "client/tests/closed_port.hpp"
#include "client/tests/login_offers.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace omvela::xpico {
namespace {

using namespace std::chrono_literals;
using testing::FakeModule;
using testing::run;
using testing::Scripted;
using testing::SeenRequest;

const auto kLoopback = boost::asio::ip::make_address("127.0.0.1");

// For a request whose point is that the module never answers: the wait runs out after a
// second, many times what a loaded machine takes to run the module to where it stalls.
XpicoOptions short_waits() {
  XpicoOptions o;
  o.request = 1000ms;
  o.name_file = 1000ms;
  o.import = 1000ms;
  return o;
}

// The module's own waits by default: what the scripted module answers may come late.
XpicoClient client_for(const FakeModule& m, std::string password = "secret-pw", XpicoOptions o = {}) {
  return *XpicoClient::create(kLoopback, m.port(), "admin", std::move(password), o);
}

Result<std::string> get(const XpicoClient& c, std::string path = "/x") {
  return run(request_text(c, "GET", path, {}, std::nullopt, c.options().request));
}
Result<std::string> post(const XpicoClient& c, std::string path = "/x", std::string body = "a=1") {
  return run(post_form(c, path, body));
}

// `before`: other challenges the module names first in the same field.
Scripted digest_challenge(std::string nonce, bool stale = false, std::string_view before = {}) {
  return Scripted{401, "login",
                  {{"WWW-Authenticate", std::string(before) + "Digest realm=\"xPico\", nonce=\"" + nonce +
                                            "\", qop=\"auth\"" + (stale ? ", stale=true" : "")}}};
}

// "nc=00000001" etc. from an Authorization value.
std::string param(const std::string& auth, const std::string& name) {
  auto at = auth.find(name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 1;
  if (auth[at] == '"') return auth.substr(at + 1, auth.find('"', at + 1) - at - 1);
  return auth.substr(at, auth.find(',', at) - at);
}

// A module's Digest login checked as web servers check it: a login names the path it is
// sent to and the module's current nonce, and takes a client nonce with each count once
// (400 otherwise). The nonce runs out when the test says: a login with an old one gets a
// 401 that says so (stale=true) and carries the new one.
class DigestChecks {
 public:
  // `before`: other challenges its 401s name first in the same field.
  explicit DigestChecks(std::string before = {}) : before_(std::move(before)) {}

  // The module's refusal of this request, or none when its login is good.
  std::optional<Scripted> refusal(const SeenRequest& r) {
    std::lock_guard l(mutex_);
    auto auth = r.header("Authorization");
    if (!auth.starts_with("Digest ")) return digest_challenge(nonce(), false, before_);
    if (param(auth, "uri") != r.target) return testing::status(400, "uri mismatch");
    if (!used_.insert(param(auth, "cnonce") + "/" + param(auth, "nc")).second) return testing::status(400, "replayed");
    if (param(auth, "nonce") != nonce()) return digest_challenge(nonce(), true, before_);
    return std::nullopt;
  }
  void expire() {
    std::lock_guard l(mutex_);
    ++generation_;
  }

 private:
  std::string nonce() const { return fmt::format("n{}", generation_); }
  std::string before_;
  std::mutex mutex_;
  std::set<std::string> used_;  // cnonce and nonce count pairs already taken
  unsigned generation_ = 1;
};

// "n2/00000001" for each request that carried a Digest login: its nonce and count.
std::vector<std::string> digest_uses(const FakeModule& m) {
  std::vector<std::string> out;
  for (const auto& r : m.requests())
    if (auto auth = r.header("Authorization"); !auth.empty()) out.push_back(param(auth, "nonce") + "/" + param(auth, "nc"));
  return out;
}

TEST(XpicoClientAddress, BaseUrlAndHost) {
  auto v4 = *XpicoClient::create(boost::asio::ip::make_address("192.168.0.1"), 80, "admin", "p");
  EXPECT_EQ(v4.base_url(), "http://192.168.0.1:80");
  EXPECT_EQ(v4.host(), "192.168.0.1");
  auto alt = *XpicoClient::create(boost::asio::ip::make_address("192.168.0.1"), 8080, "admin", "p");
  EXPECT_EQ(alt.host(), "192.168.0.1:8080");
  auto v6 = *XpicoClient::create(boost::asio::ip::make_address("::1"), 80, "admin", "p");
  EXPECT_EQ(v6.base_url(), "http://[::1]:80");
  EXPECT_EQ(v6.host(), "[::1]");
  auto factory = *XpicoClient::with_default_login(boost::asio::ip::make_address("10.1.2.3"));
  EXPECT_EQ(factory.user(), "admin");
  EXPECT_EQ(factory.port(), 80);
}

// A module reads a login name only up to its first colon, so a name holding one never
// gets as far as a request.
TEST(XpicoClientAddress, ALoginNameWithAColonIsRefused) {
  auto c = XpicoClient::create(kLoopback, 80, "ad:min", "p");
  ASSERT_FALSE(c);
  EXPECT_EQ(to_string(c.error()), "\"ad:min\": a Wi-Fi module login name cannot hold a colon");
}

TEST(XpicoLogin, ProbesBeforeTheFirstBodyOnly) {
  FakeModule m([](const SeenRequest&) { return testing::ok("fine"); });
  auto c = client_for(m);
  ASSERT_EQ(get(c), "fine");  // no body: no probe, nothing learned
  EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Unknown);
  ASSERT_EQ(post(c), "fine");
  EXPECT_EQ(c.auth_state().kind, AuthState::Kind::NoLogin);
  ASSERT_EQ(post(c), "fine");

  auto seen = m.requests();
  ASSERT_EQ(m.paths(), (std::vector<std::string>{"GET /x", "POST /export/status", "POST /x", "POST /x"}));
  EXPECT_EQ(seen[1].body, "optionalGroupList=Device");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  for (const auto& r : seen) {
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(m.port()));  // title case on the wire
  }
}

TEST(XpicoLogin, BasicAfterOneResend) {
  for (std::string password : {"secret-pw", ""}) {
    std::string want = password.empty() ? "Basic YWRtaW46" : "Basic YWRtaW46c2VjcmV0LXB3";
    FakeModule m([&](const SeenRequest& r) {
      return r.header("Authorization") == want ? testing::ok("in") : Scripted{401, "who?", {{"WWW-Authenticate", "Basic realm=\"x\""}}};
    });
    auto c = client_for(m, password);
    log::Capture capture;
    EXPECT_EQ(get(c), "in");
    EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Basic);
    EXPECT_EQ(get(c), "in");  // credentials from the start now
    EXPECT_EQ(m.requests().size(), 3u);
    EXPECT_TRUE(capture.contains("GET /x: the module asked for the login; sending it again with credentials"));
    for (const auto& line : capture.lines()) {
      EXPECT_EQ(line.find("YWRtaW46"), std::string::npos) << line;
      if (!password.empty()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
      }
    }
  }
}

TEST(XpicoLogin, SecondRefusalIsTheAnswer) {
  FakeModule m([](const SeenRequest&) {
    return Scripted{401, "<h1>401 Unauthorized</h1>", {{"WWW-Authenticate", "Basic realm=\"x\""}}};
  });
  auto c = client_for(m);
  auto r = get(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "HTTP: GET /x: 401 Unauthorized");
  EXPECT_EQ(m.requests().size(), 2u);
}

TEST(XpicoLogin, DigestCountsNoncesAndRestartsOnANewChallenge) {
  std::string nonce = "n1";
  FakeModule m([&](const SeenRequest& r) {
    auto auth = r.header("Authorization");
    if (auth.empty() || param(auth, "nonce") != nonce) return digest_challenge(nonce);
    return testing::ok();
  });
  auto c = client_for(m);
  ASSERT_TRUE(get(c, "/a"));
  ASSERT_TRUE(get(c, "/b"));
  ASSERT_TRUE(get(c, "/c"));
  nonce = "n2";  // the module forgets the old challenge
  ASSERT_TRUE(get(c, "/d"));

  std::vector<std::string> counts, cnonces;
  for (const auto& r : m.requests()) {
    auto auth = r.header("Authorization");
    if (auth.empty()) continue;
    EXPECT_TRUE(auth.starts_with("Digest "));
    EXPECT_EQ(param(auth, "uri"), r.target);
    EXPECT_EQ(param(auth, "username"), "admin");
    counts.push_back(param(auth, "nc"));
    cnonces.push_back(param(auth, "cnonce"));
  }
  // /a (401, resend 1), /b 2, /c 3, /d with the old challenge 4 (401), then 1 again.
  EXPECT_EQ(counts, (std::vector<std::string>{"00000001", "00000002", "00000003", "00000004", "00000001"}));
  EXPECT_NE(cnonces[0], cnonces[1]);
  EXPECT_EQ(c.auth_state().challenge.nonce, "n2");
}

// The params of an Authorization value as a web server reads them: quoted values
// unescaped, bytes kept.
std::map<std::string, std::string> auth_params(std::string_view auth) {
  std::map<std::string, std::string> out;
  std::size_t i = auth.find(' ');
  while (i != std::string_view::npos && i < auth.size()) {
    while (i < auth.size() && (auth[i] == ' ' || auth[i] == ',')) ++i;
    auto eq = auth.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name(auth.substr(i, eq - i)), value;
    i = eq + 1;
    if (i < auth.size() && auth[i] == '"') {
      for (++i; i < auth.size() && auth[i] != '"'; ++i) value += auth[i] == '\\' ? auth[++i] : auth[i];
      ++i;
    } else {
      auto end = auth.find(',', i);
      value = std::string(auth.substr(i, end - i));
      i = end;
    }
    out[name] = value;
  }
  return out;
}

std::string hex_hash(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

// Whether `auth` is a right Digest answer for user "admin", password "secret-pw", the
// request's method and path, to the challenge of this realm (its bytes as the module
// sent them), nonce and opaque, hashed with `algorithm` ("MD5" or "SHA-256").
::testing::AssertionResult answers_digest(const SeenRequest& r, std::string_view realm, std::string_view nonce,
                                         std::string_view algorithm, std::optional<std::string_view> opaque) {
  auto auth = r.header("Authorization");
  if (!auth.starts_with("Digest ")) return ::testing::AssertionFailure() << "not Digest: " << auth;
  auto p = auth_params(auth);
  if (p["username"] != "admin" || p["realm"] != realm || p["nonce"] != nonce || p["uri"] != r.target)
    return ::testing::AssertionFailure() << "names another login: " << auth;
  if (opaque ? p["opaque"] != *opaque : p.contains("opaque")) return ::testing::AssertionFailure() << "opaque: " << auth;
  if (algorithm != "MD5" && p["algorithm"] != algorithm) return ::testing::AssertionFailure() << "algorithm: " << auth;
  const EVP_MD* md = algorithm == "SHA-256" ? EVP_sha256() : EVP_md5();
  auto ha1 = hex_hash(md, fmt::format("admin:{}:secret-pw", realm));
  auto ha2 = hex_hash(md, fmt::format("{}:{}", r.method, r.target));
  auto want = p.contains("qop") ? hex_hash(md, fmt::format("{}:{}:{}:{}:{}:{}", ha1, nonce, p["nc"], p["cnonce"], p["qop"], ha2))
                                : hex_hash(md, fmt::format("{}:{}:{}", ha1, nonce, ha2));
  if (p["response"] != want) return ::testing::AssertionFailure() << "wrong response: " << auth;
  return ::testing::AssertionSuccess();
}

// Every challenge of every WWW-Authenticate field is read, in any order and with any
// bytes in its quoted values; the login goes out only in a form the module offered:
// Digest wherever it offers Digest (the strongest it can answer), Basic only where it
// offers Basic and no Digest, and nothing at all otherwise.
TEST(XpicoLogin, AnswersOnlyInAFormTheModuleOffered) {
  enum class Want { Basic, Digest, Refused };
  struct Case {
    std::string name;
    std::vector<std::string> fields;  // the 401's WWW-Authenticate values
    Want want;
    // Digest: the challenge answered. Refused: the error.
    std::string realm = "r", nonce = "n", algorithm = "MD5";
    std::optional<std::string> opaque;
    std::string error;
  };
  using Fields = std::vector<std::string>;
  auto digest = [](std::string name, Fields fields, std::string realm = "r", std::string nonce = "n",
                   std::string algorithm = "MD5", std::optional<std::string> opaque = std::nullopt) {
    return Case{std::move(name), std::move(fields), Want::Digest, std::move(realm), std::move(nonce),
                std::move(algorithm), std::move(opaque), {}};
  };
  auto basic = [](std::string name, Fields fields) {
    return Case{std::move(name), std::move(fields), Want::Basic, {}, {}, {}, {}, {}};
  };
  auto refused = [](std::string name, Fields fields, std::string error) {
    return Case{std::move(name), std::move(fields), Want::Refused, {}, {}, {}, {}, std::move(error)};
  };
  const std::string utf8_realm = "Modul-Zugang f\xC3\xBCr Gr\xC3\xB6\xC3\x9F" "e";
  const std::string latin1_realm = "Modul-Zugang f\xFCr Gr\xF6\xDF" "e";
  const std::string no_form = "HTTP: the module asked for a login in no form this client can answer";
  auto not_read = [](std::string shown, std::string fault) {
    return fmt::format("HTTP: could not read the module's login challenge {} whole ({}); the login was not sent", shown,
                       fault);
  };
  const Case cases[] = {
      digest("Negotiate first", {R"(Negotiate, Digest realm="r", nonce="n", qop="auth")"}),
      digest("UTF-8 realm and opaque",
             {"Digest realm=\"" + utf8_realm + "\", nonce=\"n\", qop=\"auth\", opaque=\"\xC3\xA4x\""}, utf8_realm, "n",
             "MD5", "\xC3\xA4x"),
      digest("Latin-1 realm", {"Digest realm=\"" + latin1_realm + "\", nonce=\"n\""}, latin1_realm),
      digest("Basic, then Digest in another field", {R"(Basic realm="b")", R"(Digest realm="r", nonce="n", qop="auth")"}),
      digest("Basic, then Digest in one field", {R"(Basic realm="b", Digest realm="r", nonce="n", qop="auth")"}),
      digest("Digest, then Basic in one field", {R"(Digest realm="r", nonce="n", qop="auth", Basic realm="b")"}),
      digest("Digest, then Basic in another field", {R"(Digest realm="r", nonce="n")", R"(Basic realm="b")"}),
      digest("lower case", {R"(digest realm="r", nonce="n", qop="auth")"}),
      digest("capitals and blanks", {R"(   DIGEST  realm="r" , nonce = "n" ,, qop=auth)"}),
      digest("token68 schemes", {"Negotiate YIIBhg==, NTLM", R"(Digest realm="r", nonce="n", qop="auth")"}),
      basic("token68 scheme and Basic", {"NTLM TlRMTVNTUAABAAAAB4IIAA==", R"(basic realm="b")"}),
      digest("quoted commas and escaped quotes",
             {R"(Basic realm="x, Digest y", Digest realm="a, \"b\" c", nonce="n,1", qop="auth", opaque="o\\p")"},
             "a, \"b\" c", "n,1", "MD5", "o\\p"),
      basic("a quoted Digest is no challenge", {R"(Basic realm="x, Digest realm=\"r\", nonce=\"n\"")"}),
      digest("MD5, then SHA-256",
             {R"(Digest realm="r", nonce="n5", algorithm=MD5, qop="auth")",
              R"(Digest realm="r", nonce="n256", algorithm=SHA-256, qop="auth")"},
             "r", "n256", "SHA-256"),
      digest("SHA-256, then MD5 in one field",
             {R"(Digest realm="r", nonce="n256", algorithm="SHA-256", qop="auth", Digest realm="r", nonce="n5")"}, "r",
             "n256", "SHA-256"),
      digest("unknown algorithm, then MD5",
             {R"(Digest realm="r", nonce="x", algorithm=SHA-512-256, Digest realm="r", nonce="n", qop="auth")"}),
      refused("unanswerable Digest alone", {R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)"},
              R"(HTTP: bad digest challenge "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256": )"
              "unsupported algorithm SHA-512-256"),
      refused("unanswerable Digest and Basic", {R"(Basic realm="b")", "Digest realm=\"f\xFCr\", qop=\"auth-conf\", nonce=\"n\""},
              R"(HTTP: bad digest challenge "Digest realm=\"f\xfcr\", qop=\"auth-conf\", nonce=\"n\"": )"
              "no supported qop in auth-conf"),
      refused("Digest without a nonce, then Basic in one field", {R"(Digest realm="r", Basic realm="b")"},
              R"(HTTP: bad digest challenge "Digest realm=\"r\"": missing nonce)"),
      refused("unreadable Digest, then Basic in one field", {R"(Digest realm="r" nonce="n", Basic realm="b")"},
              R"(HTTP: bad digest challenge "Digest realm=\"r\" nonce=\"n\"": expected a comma after realm)"),
      refused("two unanswerable Digests", {"Digest abc==", R"(Digest realm="r", nonce="n", algorithm=SHA-512, Basic)"},
              R"(HTTP: bad digest challenge "Digest abc==": a token in place of its parameters )"
              "(and 1 more Digest challenge this client cannot answer either)"),
      refused("no challenge", {}, no_form + " (its answer names no login scheme); the login was not sent"),
      refused("only Negotiate", {"Negotiate"}, no_form + " (it offers only Negotiate); the login was not sent"),
      refused("other schemes", {"Negotiate YIIBhg==, NTLM", R"(Bearer realm="api", NEGOTIATE)"},
              no_form + " (it offers only Negotiate, NTLM, Bearer); the login was not sent"),
      // Text that could not be read may hold any challenge: no offer of Basic is taken
      // from it, nor beside it.
      refused("Basic and Digest with no comma between", {R"(Basic realm="x" Digest realm="y", nonce="z")"},
              not_read(R"("Basic realm=\"x\" Digest realm=\"y\", nonce=\"z\"")", "expected a comma after realm")),
      refused("Basic with no blank before Digest", {R"(Basic realm="x"Digest realm="y", nonce="z")"},
              not_read(R"("Basic realm=\"x\"Digest realm=\"y\", nonce=\"z\"")", "expected a comma after realm")),
      refused("Basic whose value takes in a Digest", {R"(Basic realm="x, Digest realm="y", nonce="z")"},
              not_read(R"("Basic realm=\"x, Digest realm=\"y\", nonce=\"z\"")", "expected a comma after realm")),
      refused("Basic with an unterminated value", {R"(Basic realm="x)"},
              not_read(R"("Basic realm=\"x")", "unterminated quoted value of realm")),
      refused("Digest behind stray text, then Basic", {R"("x" Digest realm="y", nonce="z", Basic realm="b")"},
              not_read(R"("\"x\" Digest realm=\"y\", nonce=\"z\"")", "it names no login scheme")),
      refused("a parameter with no scheme, then Basic", {R"(realm="y", nonce="z", Basic realm="b")"},
              not_read(R"("realm=\"y\", nonce=\"z\"")", "it names no login scheme")),
      refused("Basic beside fields not read whole", {R"(Basic realm="b")", "Negotiate a b", "\"stray\""},
              not_read(R"("Negotiate a b")", "parameter a has no value")),
      digest("Basic with a stray word, then Digest", {R"(Basic realm=x y, Digest realm="r", nonce="n")"}),
  };
  for (const auto& k : cases) {
    for (bool with_body : {false, true}) {
      const auto name = fmt::format("{} ({})", k.name, with_body ? "POST, probed" : "GET");
      FakeModule m([&](const SeenRequest& r) {
        if (r.has_header("Authorization")) return testing::ok("in");
        Scripted refusal{401, "who?"};
        for (const auto& v : k.fields) refusal.fields.emplace_back("WWW-Authenticate", v);
        return refusal;
      });
      auto c = client_for(m);
      auto got = with_body ? post(c) : get(c);
      // Each row on its own: a row that fails does not hide the next.
      auto seen = m.requests();
      if (seen.empty() || seen[0].has_header("Authorization")) {
        ADD_FAILURE() << name << ": the login went out before the module asked";
        continue;
      }
      if (k.want == Want::Refused) {
        EXPECT_EQ(got ? "no error" : to_string(got.error()), k.error) << name;
        EXPECT_EQ(seen.size(), 1u) << name;  // the login is not sent, nor the request
        EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Unknown) << name;
        continue;
      }
      EXPECT_EQ(got, "in") << name;
      if (seen.size() != 2u || seen[1].target != "/x") {
        ADD_FAILURE() << name << ": " << fmt::format("{}", fmt::join(m.paths(), ", "));
        continue;
      }
      if (k.want == Want::Basic) {
        EXPECT_EQ(seen[1].header("Authorization"), "Basic YWRtaW46c2VjcmV0LXB3") << name;
      } else {
        EXPECT_TRUE(answers_digest(seen[1], k.realm, k.nonce, k.algorithm, k.opaque)) << name;
      }
    }
  }
}

// A challenge the client cannot answer leaves what it learned before as it was.
TEST(XpicoLogin, AnUnanswerableChallengeChangesNothing) {
  auto c = *XpicoClient::create(kLoopback, 1, "admin", "p");
  ASSERT_TRUE(c.learn_challenge(HttpAnswer(401, {{"WWW-Authenticate", R"(Digest realm="r", nonce="n1")"}}, nullptr)));
  ASSERT_TRUE(c.authorization_header("GET", "/"));
  for (std::string value : {R"(Digest realm="r")", "Negotiate", R"(Basic realm="b", Digest realm="r", nonce="n", qop=x)"}) {
    EXPECT_FALSE(c.learn_challenge(HttpAnswer(401, {{"WWW-Authenticate", value}}, nullptr))) << value;
    auto state = c.auth_state();
    EXPECT_EQ(state.kind, AuthState::Kind::Digest) << value;
    EXPECT_EQ(state.challenge.nonce, "n1") << value;
    EXPECT_EQ(state.nonce_count, 1u) << value;
  }
}

// A module that asked for Digest keeps asking for it: a later 401 that offers only Basic
// (anyone on the path can send one) would have the import go again with the password in
// the clear and its passphrases in the body, and every later request with that login.
// `wifi join` against a module whose answer to the import is such a 401 (or one that
// cannot be read whole) fails there, sends nothing again and nothing with Basic after; a
// module that offers Basic from its first 401, or a new Digest challenge, is answered.
TEST(XpicoLogin, AModuleThatAskedForDigestIsNeverSentBasic) {
  enum class Sent { Basic, Digest, Nothing };
  struct Case {
    std::string name;
    std::vector<std::string> first;  // the WWW-Authenticate values of the module's first 401
    std::vector<std::string> later;  // those of its 401 to the import
    Sent sent;                       // how the import goes again, and every request after it
    std::string error;               // Nothing: the command's error
  };
  const std::string digest = R"(Digest realm="r", nonce="n1", qop="auth")";
  const std::string new_digest = R"(Digest realm="r", nonce="n2", qop="auth")";
  const std::string basic = R"(Basic realm="r")";
  const std::string downgrade = "saving the networks: HTTP: " + testing::kBasicAfterDigest;
  auto unread = [](std::string shown, std::string fault) {
    return fmt::format("saving the networks: HTTP: could not read the module's login challenge {} whole ({}); the login "
                       "was not sent",
                       shown, fault);
  };
  const Case cases[] = {
      {"Digest, then Basic only", {digest}, {basic}, Sent::Nothing, downgrade},
      {"Digest, then Basic in capitals in two fields", {digest}, {"BASIC realm=\"x\"", "basic"}, Sent::Nothing, downgrade},
      {"Digest and Basic, then Basic only", {basic, digest}, {basic}, Sent::Nothing, downgrade},
      {"Digest, then Basic beside other schemes", {digest}, {"Negotiate", basic, "NTLM"}, Sent::Nothing, downgrade},
      {"Digest, then Basic in a field not read whole",
       {digest},
       {R"(Basic realm="x" Digest realm="y", nonce="z")"},
       Sent::Nothing,
       unread(R"("Basic realm=\"x\" Digest realm=\"y\", nonce=\"z\"")", "expected a comma after realm")},
      {"Digest, then a stale nonce", {digest}, {R"(Digest realm="r", nonce="n2", qop="auth", stale=true)"}, Sent::Digest, ""},
      {"Digest, then Digest beside Basic", {digest}, {basic, new_digest}, Sent::Digest, ""},
      {"Basic from the start", {basic}, {basic}, Sent::Basic, ""},
      {"Basic, then Digest", {basic}, {new_digest}, Sent::Digest, ""},
  };
  const std::string passphrase = "home-secret-1";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto refusal = [](const std::vector<std::string>& offers) {
      Scripted s{401, "who?"};
      for (const auto& v : offers) s.fields.emplace_back("WWW-Authenticate", v);
      return s;
    };
    std::atomic<bool> import_refused = false;
    // Takes any login the client sends, as whoever answers in the module's place would.
    FakeModule m([&](const SeenRequest& r) {
      if (r.target == "/import/config" && !import_refused.exchange(true)) return refusal(k.later);
      if (!r.has_header("Authorization")) return refusal(k.first);
      if (r.body == "optionalGroupList=WLAN Profile")
        return testing::ok(R"(<configrecord><configgroup name="WLAN Profile" instance="Home"/></configrecord>)");
      return testing::ok("<statusrecord/>");
    });
    auto c = client_for(m);
    wifi::WifiPlan join;
    join.networks = std::vector{wifi::WifiNetwork::wpa2("Home", passphrase)};
    join.restart = true;
    auto got = run(wifi::apply_plan(c, join, false));
    if (k.sent == Sent::Nothing) {
      EXPECT_EQ(got ? "no error" : to_string(got.error()), k.error);
    } else {
      EXPECT_TRUE(got) << to_string(got.error());
    }
    ASSERT_TRUE(get(c, "/later"));  // the same client, after the command

    auto seen = m.requests();
    auto import = std::ranges::find(seen, "/import/config", &SeenRequest::target);
    ASSERT_NE(import, seen.end());
    ASSERT_TRUE(import->header("Authorization").starts_with(k.first == std::vector{basic} ? "Basic " : "Digest "));
    const std::vector after(import + 1, seen.end());
    std::vector<std::string> paths;
    for (const auto& r : after) {
      paths.push_back(r.method + " " + r.target);
      auto auth = r.header("Authorization");
      if (k.sent == Sent::Basic) {
        EXPECT_EQ(auth, "Basic YWRtaW46c2VjcmV0LXB3") << r.target;
        continue;
      }
      // Digest as before the 401, or answering the new challenge.
      EXPECT_TRUE(auth.starts_with("Digest ")) << r.target << ": " << auth;
      EXPECT_EQ(param(auth, "nonce"), k.sent == Sent::Nothing ? "n1" : "n2") << r.target;
      if (k.sent == Sent::Nothing) {
        EXPECT_EQ(r.body.find(passphrase), std::string::npos) << r.target;
      }
    }
    if (k.sent == Sent::Nothing) {
      EXPECT_EQ(paths, std::vector<std::string>{"GET /later"});
      EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Digest);
    } else {
      EXPECT_EQ(paths, (std::vector<std::string>{"POST /import/config", "POST /export/config", "POST /reboot", "GET /later"}));
      EXPECT_NE(after.front().body.find(passphrase), std::string::npos);
    }
  }

  // The same 401 from the hop that a redirect on the module led to.
  DigestChecks login;
  FakeModule m([&](const SeenRequest& r) {
    if (r.target == "/read") return Scripted{401, "who?", {{"WWW-Authenticate", basic}}};
    if (auto refused = login.refusal(r)) return *refused;
    return r.target == "/found" ? Scripted{302, "", {{"Location", "/read"}}} : testing::ok("in");
  });
  auto c = client_for(m);
  ASSERT_EQ(get(c, "/x"), "in");
  auto r = get(c, "/found");
  EXPECT_EQ(r ? "no error" : to_string(r.error()), "HTTP: " + downgrade.substr(downgrade.find("the module")));
  EXPECT_EQ(m.paths(), (std::vector<std::string>{"GET /x", "GET /x", "GET /found", "GET /read"}));
  for (const auto& seen : m.requests()) EXPECT_FALSE(seen.header("Authorization").starts_with("Basic")) << seen.target;
}

// How a request went out: "Basic", "MD5 n1" (a Digest login's hash and nonce), or "none".
std::string login_of(const SeenRequest& r) {
  auto auth = r.header("Authorization");
  if (auth.empty()) return "none";
  if (auth.starts_with("Basic ")) return "Basic";
  auto algorithm = param(auth, "algorithm");
  return fmt::format("{} {}", algorithm.empty() ? "MD5" : algorithm, param(auth, "nonce"));
}

// A run (a console command, the app from start to close) makes many clients for one
// module: a unit listed twice, a client per app action. What the module offered for its
// login holds for every one of them, through a nonce renewed on a redirect hop: a later
// 401 that offers less (Basic alone, or a weaker hash alone) is refused whichever client
// meets it, and nothing goes out after it but the login kept. A module that offers Basic
// from its first 401, or more than before, is answered as it asks.
TEST(XpicoLogin, EveryClientOfAModuleKeepsWhatTheModuleOffered) {
  const auto md5 = [](std::string_view nonce, bool stale = false) { return testing::md5_offer(nonce, stale); };
  const auto sha256 = [](std::string_view nonce, bool stale = false) { return testing::sha256_offer(nonce, stale); };
  const std::string& basic = testing::kBasicOffer;
  const std::string downgrade = "HTTP: " + testing::kBasicAfterDigest;
  const std::string weaker = "HTTP: " + testing::kMd5AfterSha256;
  struct Case {
    std::string name;
    std::string first;               // the module's first 401
    std::optional<std::string> hop;  // then the 401 of a redirect hop: its nonce ran out
    std::string hop_error;           // the redirected request's error; empty: renewed there
    std::string later;               // the 401 the import meets; empty: none
    std::string error;               // the import's error; empty: it goes again as asked
    std::string login;               // how the import went last, and every request after it
  };
  const Case cases[] = {
      {"Digest, then Basic only", md5("n1"), {}, "", basic, downgrade, "MD5 n1"},
      {"SHA-256, then MD5 only", sha256("n1"), {}, "", md5("n2"), weaker, "SHA-256 n1"},
      {"Digest renewed on a redirect hop, then Basic only", md5("n1"), md5("n2", true), "", basic, downgrade, "MD5 n2"},
      {"SHA-256 renewed on a redirect hop, then MD5 only", sha256("n1"), sha256("n2", true), "", md5("n3"), weaker,
       "SHA-256 n2"},
      {"SHA-256, then MD5 on a redirect hop", sha256("n1"), md5("n2", true), weaker, "", "", "SHA-256 n1"},
      {"MD5, SHA-256 on a redirect hop, then MD5 only", md5("n1"), sha256("n2", true), "", md5("n3"), weaker,
       "SHA-256 n2"},
      {"Basic from the start", basic, {}, "", basic, "", "Basic"},
      {"MD5, then SHA-256", md5("n1"), {}, "", sha256("n2"), "", "SHA-256 n2"},
      {"Digest, then a new nonce", md5("n1"), {}, "", md5("n2"), "", "MD5 n2"},
  };
  enum class Clients { One, TwoAtOnce, OnePerAction };
  const std::string passphrase = "home-secret-1";
  const auto record = wifi::build_config_record(std::vector{wifi::WifiNetwork::wpa2("Home", passphrase)}, {});
  ASSERT_TRUE(record);
  for (const auto& k : cases) {
    for (auto clients : {Clients::One, Clients::TwoAtOnce, Clients::OnePerAction}) {
      const auto name = fmt::format("{}, {}", k.name,
                                    clients == Clients::One         ? "one client"
                                    : clients == Clients::TwoAtOnce ? "two clients at once"
                                                                    : "a client per action");
      SCOPED_TRACE(name);
      std::mutex mutex;
      enum Step { First, Hop, Import, After } step = First;
      bool hop_sent = false, later_sent = false;
      // Takes any login the client sends, as whoever answers in the module's place would.
      FakeModule m([&](const SeenRequest& r) {
        std::lock_guard l(mutex);
        auto refusal = testing::login_refusal;
        if (r.target == "/found") return Scripted{302, "", {{"Location", "/read"}}};
        if (step == Hop && r.target == "/read" && !std::exchange(hop_sent, true)) return refusal(*k.hop);
        if (step == Import && !k.later.empty() && !std::exchange(later_sent, true)) return refusal(k.later);
        if (!r.has_header("Authorization")) return refusal(step >= Import && !k.later.empty() ? k.later : k.first);
        return testing::ok("in");
      });
      const auto memory = std::make_shared<LoginMemory>();
      auto make = [&] { return *XpicoClient::create(kLoopback, m.port(), "admin", "secret-pw", {}, memory); };
      std::optional<XpicoClient> held, earlier;
      auto client_for = [&](Step s) {
        if (clients == Clients::OnePerAction) held.reset();  // the last action's client is gone
        if (clients == Clients::TwoAtOnce && s >= Import && !earlier) earlier = std::exchange(held, std::nullopt);
        if (!held) held = make();
        return *held;
      };
      auto begin = [&](Step s) {
        std::lock_guard l(mutex);
        step = s;
        return m.requests().size();
      };
      auto error_of = [](const auto& result) { return result ? std::string() : to_string(result.error()); };

      begin(First);
      ASSERT_EQ(get(client_for(First), "/x"), "in");
      if (k.hop) {
        auto at = begin(Hop);
        auto hop = get(client_for(Hop), "/found");
        EXPECT_EQ(error_of(hop), k.hop_error);
        auto paths = m.paths();
        // Renewed on the hop itself: the client had the login from the start.
        EXPECT_EQ(std::vector(paths.begin() + at, paths.end()),
                  k.hop_error.empty() ? (std::vector<std::string>{"GET /found", "GET /read", "GET /read"})
                                      : (std::vector<std::string>{"GET /found", "GET /read"}));
      }
      auto at = begin(Import);
      EXPECT_EQ(error_of(run(wifi::import_config(client_for(Import), *record))), k.error);
      begin(After);
      ASSERT_EQ(get(client_for(After), "/after"), "in");

      // The import went once with the login kept (and again only when the module's 401
      // was answered), then nothing but the next request.
      auto seen = m.requests();
      const std::vector after(seen.begin() + at, seen.end());
      std::vector<std::string> paths, logins;
      for (const auto& r : after) {
        paths.push_back(r.method + " " + r.target);
        logins.push_back(login_of(r));
      }
      const bool again = !k.later.empty() && k.error.empty();
      EXPECT_EQ(paths, again ? (std::vector<std::string>{"POST /import/config", "POST /import/config", "GET /after"})
                             : (std::vector<std::string>{"POST /import/config", "GET /after"}));
      EXPECT_EQ(std::vector(logins.begin() + 1, logins.end()), std::vector<std::string>(logins.size() - 1, k.login));
      std::vector<std::string> with_passphrase;
      for (const auto& r : seen) {
        if (k.first != basic) {
          EXPECT_NE(login_of(r), "Basic") << r.target;
        }
        if (r.body.find(passphrase) != std::string::npos) with_passphrase.push_back(r.method + " " + r.target);
      }
      EXPECT_EQ(with_passphrase, std::vector<std::string>(again ? 2 : 1, "POST /import/config"));
    }
  }
}

// The app reads a module (four requests at once) while it applies a plan to it, each
// through a client of its own: they share one Digest login, meet the module's 401 once
// each at most, and send no nonce count twice, as a module that checks them would refuse
// the second.
TEST(XpicoLogin, ClientsOfOneModuleAtOnceShareOneDigestLogin) {
  DigestChecks login;
  FakeModule m([&](const SeenRequest& r) {
    if (auto refused = login.refusal(r)) return *refused;
    return testing::ok("in");
  });
  const auto memory = std::make_shared<LoginMemory>();
  constexpr int kClients = 4, kEach = 6;
  std::atomic<int> failed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      // Two login names: the module's nonce and its counts are the module's, whoever
      // logs in with them.
      auto c = *XpicoClient::create(kLoopback, m.port(), t % 2 ? "admin" : "operator", "pw", {}, memory);
      for (int i = 0; i < kEach; ++i)
        if (!get(c, fmt::format("/c{}/{}", t, i))) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  // Each answer is made from its own client's login.
  for (const auto& r : m.requests()) {
    auto auth = r.header("Authorization");
    if (auth.empty()) continue;
    EXPECT_EQ(param(auth, "username"), r.target.starts_with("/c1/") || r.target.starts_with("/c3/") ? "admin" : "operator")
        << r.target;
  }
  auto uses = digest_uses(m);
  EXPECT_EQ(std::set(uses.begin(), uses.end()).size(), uses.size()) << fmt::format("{}", fmt::join(uses, " "));
  EXPECT_EQ(uses.size(), static_cast<std::size_t>(kClients * kEach));
  EXPECT_LE(m.requests().size() - uses.size(), static_cast<std::size_t>(kClients));
}

// The run's memory holds at most its bound of modules no client holds: past it, one that
// never offered Digest goes first (forgetting it costs a 401 at most), then the one used
// longest ago; a module a client holds stays whatever the count.
TEST(LoginMemory, KeepsItsBoundLettingGoOfWhatCostsLeastFirst) {
  LoginMemory memory(3);
  auto offered = [&](std::uint16_t port) {
    auto auth = memory.module(kLoopback, port);
    return auth->lock().offer.digest;
  };
  memory.module(kLoopback, 1)->lock().offer.digest = true;
  auto held = memory.module(kLoopback, 2);
  memory.module(kLoopback, 3);
  memory.module(kLoopback, 4);  // 3 goes: it never offered Digest
  EXPECT_EQ(memory.modules(), 3u);
  EXPECT_TRUE(offered(1));
  auto five = memory.module(kLoopback, 5);  // 4 goes
  memory.module(kLoopback, 6);               // 1 goes: the only one no client holds
  EXPECT_EQ(memory.modules(), 3u);
  EXPECT_EQ(memory.module(kLoopback, 2), held);
  EXPECT_FALSE(offered(1));  // learned afresh; 6 made room
  auto one = memory.module(kLoopback, 1);
  memory.module(kLoopback, 9);  // every module is held: none goes
  EXPECT_EQ(memory.modules(), 4u);
}

TEST(XpicoTransport, TimeoutAndRefusalAreTold) {
  FakeModule stalled([](const SeenRequest&) { return testing::stalled(); });
  auto slow = get(client_for(stalled, "secret-pw", short_waits()));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), Error::Kind::Timeout);
  EXPECT_TRUE(to_string(slow.error()).starts_with("timed out waiting for HTTP response (GET http://127.0.0.1:"))
      << to_string(slow.error());

  // The probe times out: the caller's request is never sent.
  auto c = client_for(stalled, "secret-pw", short_waits());
  auto probed = post(c, "/import");
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().kind(), Error::Kind::Timeout);
  // The module may read a request only after its client gave up, and in any order.
  ASSERT_TRUE(stalled.wait_for([](const auto& seen) { return seen.size() >= 2; }));
  auto paths = stalled.paths();
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /x", "POST /export/status"}));
  EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Unknown);

  const auto closed_port = testing::closed_port();
  auto refused = get(*XpicoClient::create(kLoopback, closed_port, "admin", "p", short_waits()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Http);
}

// The body comes as the module sent it: whatever shows of it is cleaned where it is
// shown (`clean_text`).
TEST(XpicoTransport, AnswersAreCappedAndKeptAsSent) {
  FakeModule m([](const SeenRequest& r) { return testing::ok(r.target == "/big" ? std::string(5000, 'x') : "ok\xFF"); });
  XpicoOptions o;
  o.body_limit = 4096;
  auto c = client_for(m, "p", o);
  EXPECT_EQ(get(c), "ok\xFF");
  auto big = get(c, "/big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), Error::Kind::Http);
  EXPECT_NE(to_string(big.error()).find("larger than 4096 bytes"), std::string::npos);
}

TEST(XpicoTransport, RefusesLineBreaksInHeaderValues) {
  FakeModule m([](const SeenRequest&) { return testing::ok(); });
  auto c = client_for(m);
  for (std::string type : {std::string("text/plain\r\nX-Evil: 1"), std::string("a\0b", 3), std::string("a\nb")}) {
    auto r = run(request_text(c, "GET", "/x", {}, type, 300ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "HTTP: refusing to send a Content-Type header holding a line break or NUL byte");
  }
  auto bad_path = get(c, "/a b");
  ASSERT_FALSE(bad_path);
  EXPECT_TRUE(m.requests().empty());
}

TEST(XpicoTransport, FollowsRedirectsWithCare) {
  FakeModule elsewhere([](const SeenRequest&) { return testing::ok("moved here"); });
  FakeModule m([&](const SeenRequest& r) {
    if (r.header("Authorization").empty()) return Scripted{401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}}};
    if (r.target == "/old") return Scripted{302, "", {{"Location", "new"}}};
    if (r.target == "/new") return Scripted{307, "", {{"Location", "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/there"}}};
    if (r.target == "/tls") return Scripted{302, "", {{"Location", "https://127.0.0.1/"}}};
    if (r.target == "/loop") return Scripted{302, "", {{"Location", "/loop"}}};
    return testing::ok("done");
  });
  auto c = client_for(m);
  EXPECT_EQ(post(c, "/old"), "moved here");
  auto seen = m.requests();
  // probe 401, probe learned Basic... then POST /old, GET /new (302 turns into GET), 307 to the other port.
  EXPECT_EQ(seen.back().method, "GET");
  EXPECT_EQ(seen.back().target, "/new");
  EXPECT_FALSE(seen.back().header("Authorization").empty());
  auto there = elsewhere.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].target, "/there");
  EXPECT_FALSE(there[0].has_header("Authorization"));
  EXPECT_EQ(there[0].header("Host"), "127.0.0.1:" + std::to_string(elsewhere.port()));

  auto tls = get(c, "/tls");
  ASSERT_FALSE(tls);
  EXPECT_EQ(to_string(tls.error()), "HTTP: GET /tls: 302 Found");
  auto loop = get(c, "/loop");
  ASSERT_FALSE(loop);
  EXPECT_NE(to_string(loop.error()).find("too many redirects (more than 10)"), std::string::npos);
}

// The import carries the networks' passphrases: wherever the module points it, it goes
// nowhere but the module, whether it answers the import at once or after asking for the
// login. A redirect to another path of the module is followed as for any request.
TEST(XpicoTransport, TheImportStaysOnTheModule) {
  const auto record = wifi::build_config_record(std::vector{wifi::WifiNetwork::wpa2("Home", "home-secret-1")},
                                                wifi::ApSettings{});
  ASSERT_TRUE(record);
  enum class Login { None, AtTheProbe, AtTheImport };
  struct Case {
    unsigned status;
    Login login;
    bool same_port;  // the other host listens on the module's own port
  };
  const Case cases[] = {
      {307, Login::None, false},      {308, Login::None, true},        {307, Login::AtTheProbe, false},
      {308, Login::AtTheImport, false}, {307, Login::AtTheImport, true}, {302, Login::AtTheImport, false},
      {301, Login::None, false},      {303, Login::AtTheProbe, true},
  };
  for (const auto& c : cases) {
    const auto name = fmt::format("{} login {} same port {}", c.status, static_cast<int>(c.login), c.same_port);
    std::string to;
    FakeModule m([&](const SeenRequest& r) {
      bool wants_login = c.login == Login::AtTheProbe || (c.login == Login::AtTheImport && r.target == "/import/config");
      if (wants_login && r.header("Authorization").empty()) return Scripted{401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}}};
      if (r.target == "/import/config") return Scripted{c.status, "", {{"Location", to}}};
      return testing::ok("<statusrecord/>");
    });
    FakeModule other([](const SeenRequest&) { return testing::ok("thanks"); }, "127.0.0.2", c.same_port ? m.port() : 0);
    to = fmt::format("http://127.0.0.2:{}/import/config", other.port());
    auto r = run(wifi::import_config(client_for(m, "pw", XpicoOptions{}), *record));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(to_string(r.error()),
              fmt::format("HTTP: the module redirected the import to {}: not followed, it carries the Wi-Fi passphrases", to))
        << name;
    EXPECT_EQ(other.connections(), 0u) << name;
    EXPECT_EQ(m.paths().back(), "POST /import/config") << name;
  }

  FakeModule moved([](const SeenRequest& r) {
    if (r.target == "/import/config") return Scripted{307, "", {{"Location", "/import/config2"}}};
    return testing::ok(r.target == "/import/config2" ? "Import successful" : "<statusrecord/>");
  });
  ASSERT_TRUE(run(wifi::import_config(client_for(moved, "pw", XpicoOptions{}), *record)));
  auto seen = moved.requests();
  ASSERT_EQ(seen.back().target, "/import/config2");
  EXPECT_NE(seen.back().body.find("home-secret-1"), std::string::npos);
}

// A module's Digest login names the path it was computed for and counts each use; one
// that checks both (as web servers do) takes a login answered afresh after its redirect.
TEST(XpicoLogin, DigestIsAnsweredAfreshAfterARedirectOnTheModule) {
  DigestChecks login;
  FakeModule m([&](const SeenRequest& r) {
    if (auto refused = login.refusal(r)) return *refused;
    if (r.target == "/found") return Scripted{302, "", {{"Location", "/read"}}};
    if (r.target == "/temporary") return Scripted{307, "", {{"Location", "/write?x=1"}}};
    return testing::ok(r.method + " " + r.target + " " + r.body);
  });
  auto c = client_for(m, "pw", XpicoOptions{});  // the module's own waits: nothing here is about time
  EXPECT_EQ(get(c, "/found"), "GET /read ");
  EXPECT_EQ(post(c, "/temporary", "a=1"), "POST /write?x=1 a=1");
  EXPECT_EQ(get(c, "/found"), "GET /read ");

  // GET /found: 401, resend 1, /read 2; POST /temporary 3, /write 4; GET /found 5, /read 6.
  EXPECT_EQ(digest_uses(m), (std::vector<std::string>{"n1/00000001", "n1/00000002", "n1/00000003", "n1/00000004",
                                                      "n1/00000005", "n1/00000006"}));
}

// A module's Digest nonce may run out between a redirect and the hop it leads to (a web
// server with a short nonce lifetime). That hop is answered once more with the new nonce,
// as the first request would be; a nonce that runs out again there ends the request.
// The renewed challenge is read as the first one is, wherever the module puts it.
TEST(XpicoLogin, ANonceThatRunsOutAfterARedirectIsRenewedOnThatHop) {
  for (std::string before : {"", "Negotiate, Basic realm=\"b\", "}) {
    SCOPED_TRACE(before);
    DigestChecks login(before);
    bool runs_out_on_read = false;
    FakeModule m([&](const SeenRequest& r) {
      if (runs_out_on_read && r.target == "/read") login.expire();
      if (auto refused = login.refusal(r)) return *refused;
      if (r.target == "/found" || r.target == "/temporary") {
        login.expire();  // gone by the time the redirect is followed
        return r.target == "/found" ? Scripted{302, "", {{"Location", "/read"}}} : Scripted{307, "", {{"Location", "/write"}}};
      }
      return testing::ok(r.method + " " + r.target + " " + r.body);
    });
    auto c = client_for(m, "pw", XpicoOptions{});
    EXPECT_EQ(get(c, "/found"), "GET /read ");  // a new client: the module's 401 first
    EXPECT_EQ(post(c, "/temporary", "a=1"), "POST /write a=1");  // a known login
    EXPECT_EQ(m.paths(), (std::vector<std::string>{"GET /found", "GET /found", "GET /read", "GET /read", "POST /temporary",
                                                   "POST /write", "POST /write"}));
    EXPECT_EQ(digest_uses(m), (std::vector<std::string>{"n1/00000001", "n1/00000002", "n2/00000001", "n2/00000002",
                                                        "n2/00000003", "n3/00000001"}));

    runs_out_on_read = true;  // every nonce runs out on its way to /read
    auto r = get(c, "/found");
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "HTTP: GET /found: 401 Unauthorized: login");
    auto paths = m.paths();
    EXPECT_EQ(std::vector(paths.begin() + 7, paths.end()), (std::vector<std::string>{"GET /found", "GET /read", "GET /read"}));
    EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Digest);
  }
}

// Wherever a module's redirect leads, a host there that asks for a login is not the
// module: its scheme is not learned and nothing is sent to it; the module is still
// answered in the scheme it asked for.
TEST(XpicoLogin, ALoginAskedForOffTheModuleIsNotSent) {
  struct Case {
    unsigned status;
    bool digest_elsewhere;
    bool prior_login;
  };
  std::vector<Case> cases;
  for (unsigned status : {301u, 302u, 303u, 307u, 308u})
    for (bool digest : {false, true})
      for (bool prior : {false, true}) cases.push_back({status, digest, prior});
  for (const auto& k : cases) {
    const auto name = fmt::format("{} {} {}", k.status, k.digest_elsewhere ? "Digest" : "Basic",
                                  k.prior_login ? "after a login" : "first");
    FakeModule other(
        [&](const SeenRequest&) {
          return Scripted{401, "elsewhere",
                          {{"WWW-Authenticate", k.digest_elsewhere ? "Digest realm=\"x\", nonce=\"e1\", stale=true"
                                                                   : "Basic realm=\"x\""}}};
        },
        "127.0.0.2");
    const auto to = fmt::format("http://127.0.0.2:{}/login", other.port());
    DigestChecks login;
    FakeModule m([&](const SeenRequest& r) {
      // The module's landing path points elsewhere, with a login or without.
      if (r.target == "/moved") return Scripted{k.status, "", {{"Location", to}}};
      if (auto refused = login.refusal(r)) return *refused;
      return testing::ok("module");
    });
    auto c = client_for(m, "pw", XpicoOptions{});
    if (k.prior_login) {
      ASSERT_EQ(get(c, "/x"), "module") << name;
    }
    const auto before = c.auth_state();

    auto r = get(c, "/moved");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(to_string(r.error()), fmt::format("HTTP: GET /moved: redirected to {}, which asked for a login: not sent", to))
        << name;
    EXPECT_EQ(c.auth_state().kind, before.kind) << name;
    EXPECT_EQ(c.auth_state().challenge, before.challenge) << name;
    ASSERT_EQ(get(c, "/x"), "module") << name;
    EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Digest) << name;

    ASSERT_EQ(other.requests().size(), 1u) << name;
    EXPECT_FALSE(other.requests()[0].has_header("Authorization")) << name;
    for (const auto& seen : m.requests()) {
      auto auth = seen.header("Authorization");
      EXPECT_TRUE(auth.empty() || auth.starts_with("Digest ")) << name << ": " << auth;
    }
  }

  // The login probe is such a request too: nothing is learned from its 401 and the
  // caller's request is not sent.
  FakeModule other([](const SeenRequest&) { return Scripted{401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}}}; },
                   "127.0.0.2");
  const auto to = fmt::format("http://127.0.0.2:{}/", other.port());
  FakeModule m([&](const SeenRequest&) { return Scripted{302, "", {{"Location", to}}}; });
  auto c = client_for(m, "pw", XpicoOptions{});
  auto r = post(c, "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()),
            fmt::format("HTTP: POST /export/status: redirected to {}, which asked for a login: not sent", to));
  EXPECT_EQ(c.auth_state().kind, AuthState::Kind::Unknown);
  EXPECT_EQ(m.paths(), std::vector<std::string>{"POST /export/status"});
}

// A module's redirect may point anywhere, at any length; the errors that quote where it
// pointed, or a header of its, quote at most kAnswerLineMaxChars characters of it.
TEST(XpicoTransport, ErrorsQuoteAPeersAddressOrHeaderCut) {
  const std::string tail = "%1B%5B2J" + std::string(5000, 'a');
  auto cut = [](const std::string& text) { return text.substr(0, kAnswerLineMaxChars) + "\u2026"; };
  const auto closed_port = testing::closed_port();
  FakeModule stalled([](const SeenRequest&) { return testing::stalled(); }, "127.0.0.2");
  FakeModule asks([](const SeenRequest&) { return Scripted{401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}}}; },
                  "127.0.0.2");
  const auto far = fmt::format("http://127.0.0.2:{}/{}", stalled.port(), tail);
  const auto refused = fmt::format("http://127.0.0.1:{}/{}", closed_port, tail);
  const auto login = fmt::format("http://127.0.0.2:{}/{}", asks.port(), tail);
  const auto bad_challenge = "Digest realm=\"r\", nonce=\"n\", algorithm=" + std::string(5000, 'X');
  FakeModule m([&](const SeenRequest& r) {
    if (r.target == "/import/config") return Scripted{307, "", {{"Location", far}}};
    if (r.target.starts_with("/loop")) return Scripted{302, "", {{"Location", "/loop?" + tail}}};
    if (r.target == "/refused") return Scripted{302, "", {{"Location", refused}}};
    if (r.target == "/stalled") return Scripted{302, "", {{"Location", far}}};
    if (r.target == "/login") return Scripted{302, "", {{"Location", login}}};
    if (r.target == "/challenge") return Scripted{401, "", {{"WWW-Authenticate", bad_challenge}}};
    return testing::ok("<statusrecord/>");
  });
  const auto loop = fmt::format("http://127.0.0.1:{}/loop?{}", m.port(), tail);
  auto c = client_for(m);
  const auto record = wifi::build_config_record(std::vector{wifi::WifiNetwork::wpa2("Home", "home-secret-1")},
                                                wifi::ApSettings{});
  ASSERT_TRUE(record);
  auto error_of = [](const auto& result) { return result ? std::string("no error") : to_string(result.error()); };
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"import redirected off the module", error_of(run(wifi::import_config(c, *record))),
       fmt::format("HTTP: the module redirected the import to {}: not followed, it carries the Wi-Fi passphrases", cut(far))},
      {"too many redirects", error_of(get(c, "/loop")), fmt::format("HTTP: GET {}: too many redirects (more than 10)", cut(loop))},
      {"connection refused", error_of(get(c, "/refused")), fmt::format("HTTP: GET {}: connecting: Connection refused", cut(refused))},
      {"no answer", error_of(get(client_for(m, "secret-pw", short_waits()), "/stalled")),
       fmt::format("timed out waiting for HTTP response (GET {}: no complete answer within 1 s)", cut(far))},
      {"login asked for elsewhere", error_of(get(c, "/login")),
       fmt::format("HTTP: GET /login: redirected to {}, which asked for a login: not sent", cut(login))},
      {"unreadable challenge", error_of(get(c, "/challenge")),
       fmt::format("HTTP: bad digest challenge {}: {}",
                   cut("\"Digest realm=\\\"r\\\", nonce=\\\"n\\\", algorithm=" + std::string(5000, 'X') + "\""),
                   cut("unsupported algorithm " + std::string(5000, 'X')))},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.want) << k.name;

  // A module may quote a passphrase of the import back in where it points: an address
  // that may hold one is left out whole, as the beginning of one left by the cut would
  // be found by nothing afterwards.
  std::string back;
  FakeModule echoes([&](const SeenRequest& r) {
    if (r.target.starts_with("/import/config")) return Scripted{307, "", {{"Location", back}}};
    return testing::ok("<statusrecord/>");
  });
  const auto head = fmt::format("http://127.0.0.1:{}/import/config?", echoes.port());
  back = "/import/config?" + std::string(kAnswerLineMaxChars - head.size() - 5, 'b') + "home-secret-1";
  EXPECT_EQ(error_of(run(wifi::import_config(client_for(echoes), *record))),
            fmt::format("HTTP: POST {}: too many redirects (more than 10)", kLeftOut));
}

// Where a module's redirect leads, read against the request it answers: references as a
// browser reads them, and nothing followed off plain http or with a login in it.
TEST(XpicoTransport, ReadsRedirectLocations) {
  const Location here{"192.168.0.1", 8080, "/cgi/old?x=1"};
  struct Case {
    std::string_view location;
    std::optional<Location> want;
  };
  const Case cases[] = {
      {"new", Location{"192.168.0.1", 8080, "/cgi/new"}},
      {"/other", Location{"192.168.0.1", 8080, "/other"}},
      {"../up?y=2", Location{"192.168.0.1", 8080, "/up?y=2"}},
      {"?x=2", Location{"192.168.0.1", 8080, "/cgi/old?x=2"}},
      {"/a/./b/../c#part", Location{"192.168.0.1", 8080, "/a/c"}},
      // Dot segments past the root are dropped, not sent.
      {"../../../../etc/x?q=1", Location{"192.168.0.1", 8080, "/etc/x?q=1"}},
      {"../..", Location{"192.168.0.1", 8080, "/"}},
      {"http://10.0.0.2/../../", Location{"10.0.0.2", 80, "/"}},
      {"/./../a/..?q", Location{"192.168.0.1", 8080, "/?q"}},
      {"HTTP://10.0.0.2/next", Location{"10.0.0.2", 80, "/next"}},
      {"http://10.0.0.2:81", Location{"10.0.0.2", 81, "/"}},
      {"http://10.0.0.2:?q", Location{"10.0.0.2", 80, "/?q"}},
      {"http://[fe80::1]:8080/v6", Location{"fe80::1", 8080, "/v6"}},
      {"http://[::1]/", Location{"::1", 80, "/"}},
      {"http://module.local/p", Location{"module.local", 80, "/p"}},
      // Not followed: the answer goes back to the caller as it came.
      {"", std::nullopt},
      {"https://10.0.0.2/", std::nullopt},
      {"mailto:admin", std::nullopt},
      {"//10.0.0.2/p", std::nullopt},
      {"http://admin:pw@10.0.0.2/", std::nullopt},
      {"http://@10.0.0.2/", std::nullopt},
      {"http:///p", std::nullopt},
      {"http:p", std::nullopt},
      {"http://10.0.0.2:0/", std::nullopt},
      {"http://10.0.0.2:65536/", std::nullopt},
      {"http://10.0.0.2:8o/", std::nullopt},
      {"http://[::1/p", std::nullopt},
      {"http://[v1.x]/", std::nullopt},
      {"/a b", std::nullopt},
      {"/a\r\nX-Evil: 1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_location(c.location, here);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.location;
    if (!got) continue;
    EXPECT_EQ(got->host, c.want->host) << c.location;
    EXPECT_EQ(got->port, c.want->port) << c.location;
    EXPECT_EQ(got->target, c.want->target) << c.location;
  }
}

}  // namespace
}  // namespace omvela::xpico
