// Feeds arbitrary WWW-Authenticate values to the challenge reader, answers every Digest
// challenge it accepts, and lets a client learn its login from them (one field per
// line). A control byte a module put into its challenge may come back in the answer:
// the HTTP layer refuses to send such a header, so that is no fault here. A fault is a
// crash, a challenge read from text that is not in the field, a login learned in a form
// the challenges did not offer (Basic beside text that could not be read included), a
// Digest login given up for a later offer of Basic alone or of a weaker hash alone (by
// the client or by another of the same module), or an error text that is not clean.
#include "client/src/lib/text.hpp"
#include "client/src/xpico/challenge.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/digest.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

using namespace omvela;
using namespace omvela::xpico;

void check(bool ok) {
  if (!ok) std::abort();
}

void answer(const DigestChallenge& challenge) {
  for (std::uint32_t count : {1u, 0xFFFFFFFFu}) {
    DigestInput in{.user = "admin", .password = "secret", .method = "POST", .uri = "/export/status",
                   .body = "optionalGroupList=WLAN:wlan0", .nonce_count = count,
                   .cnonce = "0123456789abcdef0123456789abcdef"};
    auto value = digest_authorization(challenge, in);
    if (!value) continue;
    check(value->starts_with("Digest "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto challenge = parse_digest_challenge(input);
  if (challenge) {
    check(parse_digest_challenge(input) == challenge);
    answer(*challenge);
  } else {
    check(!challenge.error().empty());
  }

  HeaderFields fields;
  bool digest = false, basic = false, unread = false;
  for (std::string_view rest = input;;) {
    auto line_end = rest.find('\n');
    auto field = rest.substr(0, line_end);
    fields.emplace_back("WWW-Authenticate", std::string(field));
    for (const auto& c : read_auth_challenges(field)) {
      check(c.scheme.empty() ? c.fault.has_value() : c.text.starts_with(c.scheme));
      check(!c.text.empty() && field.find(c.text) != std::string_view::npos);
      digest = digest || c.is("Digest");
      basic = basic || (c.is("Basic") && !c.fault);
      unread = unread || (c.fault && !c.is("Digest"));
    }
    if (line_end == std::string_view::npos) break;
    rest.remove_prefix(line_end + 1);
  }

  // Each input is a module met for the first time, in a run of its own.
  const auto memory = std::make_shared<LoginMemory>();
  const auto loopback = boost::asio::ip::address_v4::loopback();
  const auto client = *XpicoClient::create(loopback, 80, "admin", "secret", {}, memory);
  auto learned = client.learn_challenge(HttpAnswer(401, fields, nullptr));
  auto state = client.auth_state();
  if (!learned) {
    check(state.kind == AuthState::Kind::Unknown);
    const auto text = to_string(learned.error());
    check(clean_text(text) == text);
    return 0;
  }
  // Digest wherever the module offers it; Basic only where it offers Basic and no Digest,
  // and every challenge was read whole.
  check(state.kind == (digest ? AuthState::Kind::Digest : AuthState::Kind::Basic));
  check(state.kind == AuthState::Kind::Digest || (basic && !unread));
  if (state.kind == AuthState::Kind::Digest) {
    answer(state.challenge);
    // Once offered Digest, no client of the module takes an offer of Basic alone, nor of
    // MD5 alone after SHA-256.
    const auto other = *XpicoClient::create(loopback, 80, "other", "secret", {}, memory);
    const bool sha256 = digest_strength(state.challenge.algorithm) > digest_strength(DigestAlgorithm::Md5);
    for (const auto* c : {&client, &other}) {
      check(!c->learn_challenge(HttpAnswer(401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, nullptr)));
      auto md5 = c->learn_challenge(HttpAnswer(401, {{"WWW-Authenticate", "Digest realm=\"x\", nonce=\"n\""}}, nullptr));
      check(!md5 == sha256);
    }
    check(client.auth_state().kind == AuthState::Kind::Digest);
    if (sha256) check(client.auth_state().challenge == state.challenge);
  }
  return 0;
}
