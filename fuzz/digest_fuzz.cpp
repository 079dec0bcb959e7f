// Feeds arbitrary WWW-Authenticate values to the Digest challenge reader and answers
// every challenge it accepts. A control byte a module put into its challenge may come
// back in the answer: the HTTP layer refuses to send such a header, so that is no
// fault here.
#include "client/src/xpico/digest.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace omvela::xpico;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  auto challenge = parse_digest_challenge(value);
  if (!challenge) {
    check(!challenge.error().empty());
    return 0;
  }
  check(parse_digest_challenge(value) == challenge);
  for (std::uint32_t count : {1u, 0xFFFFFFFFu}) {
    DigestInput in{.user = "admin", .password = "secret", .method = "POST", .uri = "/export/status",
                   .body = "optionalGroupList=WLAN:wlan0", .nonce_count = count,
                   .cnonce = "0123456789abcdef0123456789abcdef"};
    auto answer = digest_authorization(*challenge, in);
    if (!answer) continue;
    check(answer->starts_with("Digest "));
  }
  return 0;
}
