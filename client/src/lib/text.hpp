#pragma once
// Text helpers shared by every byte trace, printer and message of omvela.
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omvela {

inline constexpr std::uint16_t kUnitPort = 10001;

// "01 0A FF": two upper-case digits a byte, single blanks between.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The same for a log line about bytes from outside, which may be any number: at most
// `limit` bytes are written, then " ... (N bytes)" with the whole count.
std::string to_hex_cut(std::span<const std::uint8_t> bytes, std::size_t limit = 32);

// Hex typed by a user. Blanks, ':', ',' and '-' are dropped (they do not group the
// digits); anything else, or an odd digit count, gives nothing.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

// "IP:PORT", "[IPv6]:PORT", or a bare IP that takes the units' control port.
// Strict: no trimming, no name look-up. Port 0 is refused: no unit listens there,
// and a connection to it fails in ways that say nothing of the mistake. A port number
// past 65535 after a good IP is told apart from text that is no address at all, so
// that the user hears what is wrong with it.
enum class UnitAddrFault { NotAnAddress, PortZero, PortOutOfRange };
std::expected<boost::asio::ip::tcp::endpoint, UnitAddrFault> read_unit_addr(std::string_view text);
std::optional<boost::asio::ip::tcp::endpoint> parse_unit_addr(std::string_view text);

// What a refusal of port 0 says after the address text.
inline constexpr std::string_view kPortZeroRefusal = "port 0 is no unit's port (ports are 1 to 65535)";

// "IP:PORT", with an IPv6 address in brackets.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep);

// The text between double quotes with '"' and '\' escaped, \t \r \n \0 written so,
// and characters that do not print on their own written \u{hex}.
std::string quoted(std::string_view text);

// The code point of strict UTF-8 at byte `i` into `out`: its length in bytes, or 0 for
// an invalid or cut-off sequence (overlong forms, surrogates, past U+10FFFF, lead
// bytes no sequence starts with).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out);
// The same; on 0, `bad` is the length of the sequence's longest valid start (at least
// 1): the bytes that one U+FFFD replaces.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad);

// Control characters (C0, DEL, C1) as backslash escapes, so text from a unit or a
// module cannot drive the terminal. Everything else is kept.
std::string escape_controls(std::string_view text);

}  // namespace omvela
