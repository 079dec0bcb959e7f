#pragma once
// Text helpers shared by every byte trace, printer and message of omvela, and the
// UTF-8 work on texts that units and Wi-Fi modules send: their pages and records may
// hold any byte, and the messages made from them count characters, not bytes.
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omvela {

inline constexpr std::uint16_t kUnitPort = 10001;

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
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

// The same, but with the joiners and selectors that stand in place (`joiner_in_place`)
// left as they are: for a unit name as its unit will show it, where they are part of
// how the name is written.
std::string quoted_keeping_joiners(std::string_view text);

// Control characters (C0, DEL, C1) as backslash escapes, so text from a unit or a
// module cannot drive the terminal. Everything else is kept.
std::string escape_controls(std::string_view text);

// The same, and the line and paragraph separators and every default-ignorable
// character (`is_default_ignorable`: direction controls, zero-width characters) as
// \u{hex} too: for a module's document shown as it stands, where nothing may be
// dropped, yet nothing may turn the terminal's line around or hide in a name.
std::string escape_invisible(std::string_view text);

// ---- UTF-8 -------------------------------------------------------------------------

// The code point of strict UTF-8 at byte `i` into `out`: its length in bytes, or 0 for
// an invalid or cut-off sequence (overlong forms, surrogates, past U+10FFFF, lead
// bytes no sequence starts with).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out);
// The same; on 0, `bad` is the length of the sequence's longest valid start (at least
// 1): the bytes that one U+FFFD replaces.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code point as UTF-8, appended.
void append_utf8(std::string& out, char32_t cp);
// The code point as UTF-8, made in `room`.
std::string_view utf8_in(char32_t cp, std::array<char, 4>& room);

// Number of characters (code points) in valid UTF-8.
std::size_t char_count(std::string_view text);

// The first `count` characters, never splitting a character.
std::string_view first_chars(std::string_view text, std::size_t count);

// ---- text from units and modules ------------------------------------------------------

// C0 controls, DEL and C1 controls.
bool is_control(char32_t cp);

// The controls that set the direction text runs in: U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069. An unclosed U+202E turns the rest of a terminal's line around.
bool is_direction_control(char32_t cp);

// Characters that take no room at all: U+200B to U+200D, U+2060, U+FEFF.
bool is_zero_width(char32_t cp);

// Characters Unicode marks Default_Ignorable_Code_Point: a text shows them as nothing at
// all (the soft hyphen, the joiners and zero-width characters, the Hangul fillers,
// variation selectors, tag characters, the direction controls), so two texts that
// differ only by them look the same. From the table in unicode_tables.hpp.
bool is_default_ignorable(char32_t cp);

// Whether the character at byte `at` of `text` is one of the four invisible characters
// that some writing needs, standing where it is needed. Each shows as nothing itself but
// changes how its neighbours are drawn:
// - U+200C (zero width non-joiner) right after a virama, or between a letter of a
//   cursive script that joins towards its follower (Joining_Type L or D) and one that
//   joins towards its forerunner (R or D), marks of Joining_Type T between them aside:
//   Persian needs it inside many words.
// - U+200D (zero width joiner) right after a virama, or between two emoji
//   (Extended_Pictographic; the first may carry U+FE0F or a skin tone) that it makes one
//   picture: woman and laptop (U+1F469 U+200D U+1F4BB) as the technologist.
// - U+FE0E and U+FE0F (text and emoji style) right after a visible character (not a
//   blank, a control or another invisible one): the red heart as emoji pickers write
//   it, U+2764 U+FE0F.
// Any other character, and these four anywhere else, are not in place.
bool joiner_in_place(std::string_view text, std::size_t at);
// U+200C, U+200D, U+FE0E and U+FE0F: the characters `joiner_in_place` may find in place.
bool is_joiner(char32_t cp);

// What becomes of tab, line feed and carriage return in `clean_text`.
enum class LineBreaks : std::uint8_t { Blank, Keep };

// Text from a unit or a Wi-Fi module made fit for the terminal, the log and the page:
// each invalid UTF-8 sequence becomes U+FFFD and no control character (C0, DEL, C1)
// or direction control is left. With Blank the white-space controls (tab, line breaks,
// U+0085) and the line and paragraph separators (U+2028, U+2029) become one blank each;
// with Keep tab, line feed and carriage return stay, and U+2028 and U+2029 become line
// feeds, as a unit's name may hold line breaks and each face lays them out as it shows
// the name. Every other control is dropped. Both faces show a unit's or a module's
// words only through this.
std::string clean_text(std::string_view text, LineBreaks breaks = LineBreaks::Blank);

// A text longer than `max_chars` characters cut to its first `max_chars` and "…".
std::string cut_chars(std::string_view text, std::size_t max_chars);
// A text longer than `max_bytes` bytes cut to the characters that fit in `max_bytes`
// together with "…", which ends it; never splitting a character.
std::string cut_bytes(std::string_view text, std::size_t max_bytes);

// A body that is no text (compressed or binary data, UTF-16) is described, never
// quoted: "312 bytes that are not text". Nothing for bytes that are text: no NUL, and
// no more than one character in eight an invalid sequence or a control other than the
// white-space ones.
std::optional<std::string> not_text(std::string_view bytes);

// ---- white space and case -----------------------------------------------------------

// Unicode white space: the ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp);

// Unicode white space at both ends removed.
std::string_view trim_space(std::string_view text);

// ASCII blanks (space, tab, line breaks, form feed, vertical tab) at both ends removed:
// for texts typed by a user or written by a program, such as an address or a header.
std::string_view trim_blanks(std::string_view text);

// The pieces between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_space(std::string_view text);

// The pieces joined with one blank each: white space runs made single, ends trimmed.
std::string squeeze_space(std::string_view text);

// "a b" == "A B" for ASCII letters; other bytes compared as they are.
bool equals_ascii_nocase(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

// Every occurrence of `from`, left to right, without rescanning what was put in.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// ---- names a module keeps ---------------------------------------------------------------

// Why a name cannot reach a module's XML files unchanged: bytes that are not UTF-8,
// or the first character XML 1.0 forbids (C0 controls but tab, LF and CR; U+FFFE,
// U+FFFF). In an attribute the module's XML reader turns tab, LF and CR into
// blanks, so with `blanks_kept` false those count as faults too.
struct NameFault {
  bool utf8 = true;  // false: not UTF-8, `character` unused
  char32_t character = 0;
};
std::optional<NameFault> xml_name_fault(std::string_view name, bool blanks_kept);

}  // namespace omvela
