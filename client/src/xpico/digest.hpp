#pragma once
// HTTP Digest access authentication as the modules speak it: the RFC 7616 forms
// (MD5 and SHA-256, with and without "-sess", qop auth or auth-int, userhash) and
// the older RFC 2617/2069 forms without qop. Pure: the caller supplies the client
// nonce and keeps the nonce count.
#include "client/src/xpico/challenge.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::xpico {

enum class DigestAlgorithm : std::uint8_t { Md5, Md5Sess, Sha256, Sha256Sess };

enum class DigestQop : std::uint8_t { None, Auth, AuthInt };

struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::optional<std::string> opaque;
  std::optional<std::string> algorithm_text;  // as the module wrote it, echoed back
  DigestAlgorithm algorithm = DigestAlgorithm::Md5;
  DigestQop qop = DigestQop::None;  // the protection chosen from the offered list
  bool userhash = false;
  bool stale = false;
  bool operator==(const DigestChallenge&) const = default;
};

// The Digest challenge as this client answers it, or why it cannot (a short reason for
// the message "bad digest challenge"): not Digest, unreadable, no realm or nonce, an
// algorithm or only qop values this client does not know.
std::expected<DigestChallenge, std::string> digest_challenge_of(const AuthChallenge& challenge);
// The same for the first challenge of a `WWW-Authenticate` value.
std::expected<DigestChallenge, std::string> parse_digest_challenge(std::string_view value);

// How strong a hash the challenge's answer is made with: of several Digest challenges
// a module offers, the strongest is answered.
int digest_strength(DigestAlgorithm algorithm);
// The hash as a person names it: "MD5" or "SHA-256", with or without "-sess".
std::string_view digest_hash_name(DigestAlgorithm algorithm);

struct DigestInput {
  std::string_view user;
  std::string_view password;
  std::string_view method;
  std::string_view uri;
  std::string_view body;  // only hashed for qop auth-int
  std::uint32_t nonce_count = 1;
  std::string_view cnonce;
};

// The `Authorization` value answering the challenge.
std::expected<std::string, std::string> digest_authorization(const DigestChallenge& challenge, const DigestInput& in);

// 16 bytes from the system's cryptographic random source, as 32 hex digits.
std::expected<std::string, std::string> make_cnonce();

}  // namespace omvela::xpico
