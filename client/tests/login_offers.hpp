#pragma once
// What a scripted module offers in its 401s in the login tests, and the client's
// refusals of an offer weaker than the module made before.
#include "client/tests/xpico_fake_module.hpp"

#include <fmt/format.h>

#include <string>

namespace omvela::testing {

inline std::string md5_offer(std::string_view nonce = "n1", bool stale = false) {
  return fmt::format(R"(Digest realm="r", nonce="{}", qop="auth"{})", nonce, stale ? ", stale=true" : "");
}
inline std::string sha256_offer(std::string_view nonce = "n1", bool stale = false) {
  return fmt::format(R"(Digest realm="r", nonce="{}", algorithm=SHA-256, qop="auth"{})", nonce,
                     stale ? ", stale=true" : "");
}
inline const std::string kBasicOffer = R"(Basic realm="r")";

// A 401 offering that login.
inline Scripted login_refusal(const std::string& offer) { return Scripted{401, "who?", {{"WWW-Authenticate", offer}}}; }

inline const std::string kBasicAfterDigest =
    "the module asked for a Digest login before and now offers only Basic, which sends the password in the clear; "
    "the login was not sent";
inline const std::string kMd5AfterSha256 =
    "the module asked for a Digest login with SHA-256 before and now offers only MD5, a weaker hash that makes the "
    "password easier to guess; the login was not sent";

}  // namespace omvela::testing
