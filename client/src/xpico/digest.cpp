/*
 * Turns a parsed Digest challenge into the header value that answers it. The challenge's
 * parameters are first reduced to one algorithm and one qop, and the answer is then built from
 * chained hashes of the credentials, the nonces and the request. Nothing is remembered between
 * calls, so the values that are hashed and the values that are sent must come from the same input.
 * Failures travel back as a short reason in place of the result.
 */
#include "client/src/xpico/digest.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

namespace omvela::xpico {
namespace {

// The "-sess" variants use the same hash as their plain forms and differ only in how the first
// hash is built. The digits must be lower case, because results are hashed again as text.
std::expected<std::string, std::string> hash_hex(DigestAlgorithm algorithm, std::string_view data) {
  const EVP_MD* md = algorithm == DigestAlgorithm::Md5 || algorithm == DigestAlgorithm::Md5Sess ? EVP_md5() : EVP_sha256();
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1)
    return std::unexpected(std::string("the hash function failed"));
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", out[i]);
  return hex;
}

// Escapes the two characters that would end or alter a quoted string, so a"b becomes "a\"b".
std::string quote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::expected<DigestChallenge, std::string> digest_challenge_of(const AuthChallenge& challenge) {
  if (!challenge.is("Digest")) return std::unexpected(std::string("not a Digest challenge"));
  if (challenge.fault) return std::unexpected(*challenge.fault);
  if (challenge.token68) return std::unexpected(std::string("a token in place of its parameters"));
  const auto& params = challenge.params;

  DigestChallenge c;
  // Presence is tracked apart from the value: an empty realm is accepted, a missing one refused.
  bool have_realm = false, have_nonce = false;
  std::optional<std::string> qop_list;
  // A repeated name overwrites the earlier value, and names not listed here are ignored.
  for (const auto& p : params) {
    if (p.name == "realm") {
      c.realm = p.value;
      have_realm = true;
    } else if (p.name == "nonce") {
      c.nonce = p.value;
      have_nonce = true;
    } else if (p.name == "opaque") {
      c.opaque = p.value;
    } else if (p.name == "algorithm") {
      auto a = ascii_lower(p.value);
      if (a == "md5") c.algorithm = DigestAlgorithm::Md5;
      else if (a == "md5-sess") c.algorithm = DigestAlgorithm::Md5Sess;
      else if (a == "sha-256") c.algorithm = DigestAlgorithm::Sha256;
      else if (a == "sha-256-sess") c.algorithm = DigestAlgorithm::Sha256Sess;
      else return std::unexpected(fmt::format("unsupported algorithm {}", p.value));
      c.algorithm_text = p.value;
    } else if (p.name == "qop") {
      qop_list = p.value;
    } else if (p.name == "userhash") {
      c.userhash = equals_ascii_nocase(p.value, "true");
    } else if (p.name == "stale") {
      c.stale = equals_ascii_nocase(p.value, "true");
    }
  }
  if (!have_realm) return std::unexpected(std::string("missing realm"));
  if (!have_nonce) return std::unexpected(std::string("missing nonce"));
  // No qop at all leaves None, which selects the older response form; a list without a known
  // value, even an empty one, is refused.
  if (qop_list) {
    bool auth = false, auth_int = false;
    std::string_view rest = *qop_list;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      // With no comma left, the count is npos and the item is the whole rest.
      auto item = ascii_lower(trim_space(rest.substr(0, comma)));
      if (item == "auth") auth = true;
      if (item == "auth-int") auth_int = true;
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    // Plain auth wins wherever it stands: "auth-int, auth" gives Auth.
    if (auth) c.qop = DigestQop::Auth;
    else if (auth_int) c.qop = DigestQop::AuthInt;
    else return std::unexpected(fmt::format("no supported qop in {}", *qop_list));
  }
  return c;
}

std::expected<DigestChallenge, std::string> parse_digest_challenge(std::string_view value) {
  auto challenges = read_auth_challenges(value);
  if (challenges.empty()) return std::unexpected(std::string("not a Digest challenge"));
  return digest_challenge_of(challenges.front());
}

int digest_strength(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md5:
    case DigestAlgorithm::Md5Sess: return 1;
    case DigestAlgorithm::Sha256:
    case DigestAlgorithm::Sha256Sess: return 2;
  }
  return 0;
}

std::string_view digest_hash_name(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md5:
    case DigestAlgorithm::Md5Sess: return "MD5";
    case DigestAlgorithm::Sha256:
    case DigestAlgorithm::Sha256Sess: return "SHA-256";
  }
  return "an unknown hash";
}

std::expected<std::string, std::string> digest_authorization(const DigestChallenge& c, const DigestInput& in) {
  auto h = [&](std::string_view data) { return hash_hex(c.algorithm, data); };
  auto ha1 = h(fmt::format("{}:{}:{}", in.user, c.realm, in.password));
  if (!ha1) return ha1;
  bool sess = c.algorithm == DigestAlgorithm::Md5Sess || c.algorithm == DigestAlgorithm::Sha256Sess;
  if (sess) {
    // The hex text of the first hash is hashed again with both nonces.
    ha1 = h(fmt::format("{}:{}:{}", *ha1, c.nonce, in.cnonce));
    if (!ha1) return ha1;
  }
  std::expected<std::string, std::string> ha2;
  if (c.qop == DigestQop::AuthInt) {
    auto body_hash = h(in.body);
    if (!body_hash) return body_hash;
    ha2 = h(fmt::format("{}:{}:{}", in.method, in.uri, *body_hash));
  } else {
    ha2 = h(fmt::format("{}:{}", in.method, in.uri));
  }
  if (!ha2) return ha2;

  // Eight hex digits, so a count of 10 is 0000000a; the same text is hashed and sent.
  auto nc = fmt::format("{:08x}", in.nonce_count);
  // For None this holds "auth-int", but both uses below are guarded by a check of c.qop.
  const char* qop = c.qop == DigestQop::Auth ? "auth" : "auth-int";
  auto response = c.qop == DigestQop::None ? h(fmt::format("{}:{}:{}", *ha1, c.nonce, *ha2))
                                           : h(fmt::format("{}:{}:{}:{}:{}:{}", *ha1, c.nonce, nc, in.cnonce, qop, *ha2));
  if (!response) return response;

  // Only the name sent is replaced by its hash; the first hash above always takes the plain name.
  std::string user(in.user);
  if (c.userhash) {
    auto hashed = h(fmt::format("{}:{}", in.user, c.realm));
    if (!hashed) return hashed;
    user = *hashed;
  }
  // Quoting happens only here, after hashing, so the hashes cover the unescaped values.
  std::string out = fmt::format("Digest username={}, realm={}, nonce={}, uri={}", quote(user), quote(c.realm),
                                quote(c.nonce), quote(in.uri));
  if (c.algorithm_text) out += fmt::format(", algorithm={}", *c.algorithm_text);
  out += fmt::format(", response=\"{}\"", *response);
  if (c.opaque) out += fmt::format(", opaque={}", quote(*c.opaque));
  if (c.qop != DigestQop::None) out += fmt::format(", qop={}, nc={}, cnonce={}", qop, nc, quote(in.cnonce));
  if (c.userhash) out += ", userhash=true";
  return out;
}

std::expected<std::string, std::string> make_cnonce() {
  std::array<unsigned char, 16> bytes{};
  // Any result but 1 is a failure, and returning here keeps the zeroed array from becoming a
  // nonce.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(std::string("no random bytes for the client nonce"));
  std::string hex;
  // The width of two keeps leading zeros: 7 is written as 07.
  for (auto b : bytes) fmt::format_to(std::back_inserter(hex), "{:02x}", b);
  return hex;
}

}  // namespace omvela::xpico
