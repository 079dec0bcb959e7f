#pragma once
// The simulated module's web server: one request per connection, no login, the
// answers of simweb/module.hpp. Reads are raw rather than through an HTTP parser
// because the module accepts requests a strict parser refuses (a bad Content-Length
// line followed by a good one, a body longer than announced); only a chunked body
// is read by one. An import alone is read only when its length is told plainly.
#include "client/src/simweb/module.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::sim {

struct SimWebOptions {
  // A peer that goes quiet mid-request is dropped after this long, so forgotten
  // connections cannot pile up.
  std::chrono::milliseconds idle_timeout{30'000};
  // Pause after a failed accept (out of descriptors, say) so the loop does not spin.
  std::chrono::milliseconds accept_backoff{100};
};

inline constexpr std::size_t kMaxHeaderBytes = 65'536;
inline constexpr std::size_t kMaxBodyBytes = 1'048'576;

// Where the header ends: the index just past the first CR LF CR LF, if any.
std::optional<std::size_t> find_header_end(std::string_view buffer);
// The first Content-Length line whose value reads (a number too large for a count
// reads as SIZE_MAX); 0 without one.
std::size_t request_content_length(std::string_view header);
// How many body bytes follow a header that names no transfer coding. An import (POST
// "/import/config") must tell its length plainly: Content-Length values of decimal
// digits only, all the same count; without one, or with any other, it gets why not
// (the words after "an import": "without a Content-Length"), as a record read to an
// end the module guessed would be taken for an import that happened. Any other request
// reads as `request_content_length`.
std::expected<std::size_t, std::string> request_body_length(std::string_view header);

// How a request's body ends: after its Content-Length (none: no body), after its last
// chunk, or nobody can tell, under a transfer coding the module does not read.
enum class BodyFraming : std::uint8_t { Length, Chunked, Unknown };
// By the Transfer-Encoding lines: chunked when the last coding they name is "chunked".
BodyFraming request_framing(std::string_view header);

// A whole answer: status line ("404 Not Found"), the module's header lines, the body.
std::string module_answer(std::string_view status, std::string_view body);

// The power switch of the unit a simulated module sits in: true switches the unit on,
// false off (sim/power.hpp). Only the demo's modules have one. A real module has no such
// page; through it a test takes a demo unit away for real, and brings it back.
using UnitPower = std::function<void(bool on)>;
inline constexpr std::string_view kPowerOffPath = "/simulator/power-off";
inline constexpr std::string_view kPowerOnPath = "/simulator/power-on";

// The whole answer (status line, header, body) to one request as it arrived: its
// header up to the blank line, then every byte after it. Nothing for a request line
// without a method and a path: such a peer gets no answer. With `power`, a POST to
// kPowerOffPath or kPowerOnPath switches the module's unit and answers "off" or "on";
// without, those are pages like any other the module does not have.
std::optional<std::string> answer_module_request(SimModule& module, std::string_view header, std::string_view body,
                                                 const UnitPower& power = {});

// Accepts connections until the task is cancelled; each is served by a task of its own.
boost::asio::awaitable<void> accept_module_connections(boost::asio::ip::tcp::acceptor listener, SimModule module,
                                                       SimWebOptions options = {}, UnitPower power = {});

}  // namespace omvela::sim
