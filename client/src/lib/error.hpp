#pragma once
// Every operation of the client library fails with one `Error`, whose text is shown
// to the user unchanged. `FrameError` describes a malformed unit message or handshake.
// `Failure` is the front ends' error value: a message with a chain of causes, so
// context ("connecting to {}") can be put in front without rewriting the cause.
#include "client/src/lib/format.hpp"
#include "client/src/model/model.hpp"

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace omvela {

class FrameError {
 public:
  struct TooShort {
    std::size_t needed = 0;
    std::size_t got = 0;
    bool operator==(const TooShort&) const = default;
  };
  struct BadHandshake {
    std::uint8_t id = 0;
    bool operator==(const BadHandshake&) const = default;
  };

  static FrameError too_short(std::size_t needed, std::size_t got) { return FrameError(TooShort{needed, got}); }
  static FrameError bad_handshake(std::uint8_t id) { return FrameError(BadHandshake{id}); }

  const TooShort* too_short() const { return std::get_if<TooShort>(&v_); }
  const BadHandshake* bad_handshake() const { return std::get_if<BadHandshake>(&v_); }
  bool operator==(const FrameError&) const = default;

 private:
  explicit FrameError(std::variant<TooShort, BadHandshake> v) : v_(v) {}
  std::variant<TooShort, BadHandshake> v_;
};
std::string to_string(const FrameError& e);

class Error {
 public:
  enum class Kind : std::uint8_t { Io, Timeout, Proto, UnsupportedFirmware, Unsupported, Disconnected, Http, Other };
  struct UnsupportedCommand {
    Command cmd;
    Protocol needs;
    Protocol has;
  };

  static Error io(std::error_code ec);
  static Error timeout(std::string what) { return Error(Kind::Timeout, std::move(what)); }
  static Error proto(FrameError e) { return Error(Kind::Proto, e); }
  static Error unsupported_firmware(Version v) { return Error(Kind::UnsupportedFirmware, v); }
  static Error unsupported(Command cmd, Protocol needs, Protocol has) {
    return Error(Kind::Unsupported, UnsupportedCommand{cmd, needs, has});
  }
  static Error disconnected(std::string how) { return Error(Kind::Disconnected, std::move(how)); }
  static Error http(std::string what) { return Error(Kind::Http, std::move(what)); }
  static Error other(std::string text) { return Error(Kind::Other, std::move(text)); }

  Kind kind() const { return kind_; }
  // The payload text of Timeout, Disconnected, Http and Other.
  const std::string& detail() const;
  const std::error_code* io_error() const { return std::get_if<std::error_code>(&payload_); }
  const FrameError* frame() const { return std::get_if<FrameError>(&payload_); }
  const Version* firmware() const { return std::get_if<Version>(&payload_); }
  const UnsupportedCommand* unsupported_command() const { return std::get_if<UnsupportedCommand>(&payload_); }

  // What the error stems from: the I/O error's or the frame error's text, which its
  // own text already ends with.
  std::optional<std::string> cause() const;

 private:
  using Payload = std::variant<std::string, std::error_code, FrameError, Version, UnsupportedCommand>;
  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};
std::string to_string(const Error& e);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// An error value with its causes, outermost first.
class Failure {
 public:
  explicit Failure(std::string message) : chain_{std::move(message)} {}
  // One link: the error's text, which already names its cause.
  Failure(const Error& e);  // NOLINT: client errors convert where a Failure is expected

  // Puts a context phrase in front; the previous error becomes its cause.
  Failure context(std::string phrase) &&;
  Failure context(std::string phrase) const&;

  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }
  // The message and every cause joined by ": ".
  std::string full() const;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(Failure f) { return std::unexpected<Failure>(std::move(f)); }

}  // namespace omvela

OMVELA_FORMAT_AS(omvela::FrameError);
OMVELA_FORMAT_AS(omvela::Error);
