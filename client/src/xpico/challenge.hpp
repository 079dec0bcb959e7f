#pragma once
// The login challenges of a 401's `WWW-Authenticate` fields. A module (or the web server
// in front of it) may put several challenges in one field and several fields in one
// answer, in any order ("Negotiate, Digest realm=…, nonce=…, Basic realm=…"), and its
// quoted values may hold any byte, its realm in Latin-1 or UTF-8 included. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::xpico {

struct AuthParam {
  std::string name;   // lower case
  std::string value;  // unquoted, backslash escapes undone, bytes kept as sent
};

struct AuthChallenge {
  std::string scheme;                  // as the module wrote it; empty for text that names none
  std::optional<std::string> token68;  // "Negotiate YIIB…": a token in place of parameters
  std::vector<AuthParam> params;       // in the order sent
  std::string text;                    // the challenge as it stands in its field
  // Why the challenge could not be read whole (its parameters are then incomplete).
  std::optional<std::string> fault;

  bool is(std::string_view scheme_name) const;
};

// Every challenge of one field value, in order. A challenge that breaks off is kept with
// its fault, and reading goes on at the next comma outside a quoted value, so a later
// challenge is still seen. Text that names no scheme is kept too, with no scheme and a
// fault: whatever it holds was not read.
std::vector<AuthChallenge> read_auth_challenges(std::string_view field_value);

}  // namespace omvela::xpico
