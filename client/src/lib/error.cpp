/*
 * Turns typed errors into the text users see and builds the front ends' cause chains from it. An
 * Error's kind picks both the wording and the payload to read; to_string dereferences that payload
 * unchecked, relying on the factories to pair each kind with its own payload type. A Failure keeps
 * only the resulting strings.
 */
#include "client/src/lib/error.hpp"

#include <fmt/format.h>

namespace omvela {

std::string to_string(const FrameError& e) {
  if (auto* s = e.too_short()) return fmt::format("message too short: needed {} bytes, got {}", s->needed, s->got);
  // With two alternatives, not too short means bad handshake, so `h` is not null.
  auto* h = e.bad_handshake();
  return fmt::format("unexpected HMI version reply id 0x{:02X} (expected 0x7A)", h->id);
}

Error Error::io(std::error_code ec) { return Error(Kind::Io, ec); }

const std::string& Error::detail() const {
  // Static, so the returned reference stays valid when the payload holds no text.
  static const std::string empty;
  auto* s = std::get_if<std::string>(&payload_);
  return s ? *s : empty;
}

std::optional<std::string> Error::cause() const {
  if (auto* ec = io_error()) return ec->message();
  if (auto* f = frame()) return to_string(*f);
  return std::nullopt;
}

std::string to_string(const Error& e) {
  switch (e.kind()) {
    case Error::Kind::Io: return "I/O error: " + e.io_error()->message();
    case Error::Kind::Timeout: return "timed out " + e.detail();
    case Error::Kind::Proto: return "protocol error: " + to_string(*e.frame());
    case Error::Kind::UnsupportedFirmware:
      return fmt::format("HMI firmware {} is not one the original app supports (use --dialect to force one)",
                         to_string(*e.firmware()));
    case Error::Kind::Unsupported: {
      auto* u = e.unsupported_command();
      return fmt::format("{} needs HMI firmware {} or later; this unit runs protocol {}", to_debug(u->cmd),
                         to_string(u->needs), to_string(u->has));
    }
    case Error::Kind::Disconnected: return "connection closed: " + e.detail();
    case Error::Kind::Http: return "HTTP: " + e.detail();
    case Error::Kind::Other: return e.detail();
  }
  // Every listed kind returns above; a new one without a case would end up here.
  return "?";
}

// An error's own text already ends with its cause ("I/O error: Too many open files"):
// the chain keeps that one text, so a printed error names its reason once.
Failure::Failure(const Error& e) : chain_{to_string(e)} {}

// Reuses this object's chain; the const overload below copies first, leaving its original
// unchanged.
Failure Failure::context(std::string phrase) && {
  chain_.insert(chain_.begin(), std::move(phrase));
  return std::move(*this);
}

Failure Failure::context(std::string phrase) const& {
  Failure copy = *this;
  return std::move(copy).context(std::move(phrase));
}

// A chain of "connecting" and "timed out" gives "connecting: timed out". The separator depends on
// the text so far, so empty leading links add none.
std::string Failure::full() const {
  std::string out;
  for (const auto& link : chain_) {
    if (!out.empty()) out += ": ";
    out += link;
  }
  return out;
}

}  // namespace omvela
