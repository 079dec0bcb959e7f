#pragma once
// Strict readers for the numbers typed on the command line. Every one reads the whole
// word or nothing: no hex, octal or trailing junk, no minus sign on an unsigned value,
// and no time that cannot become a duration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omvela::cli {

// The longest time any option takes, in seconds (a year): beyond it a timer's
// duration would be meaningless long before it overflows.
inline constexpr double kMaxSeconds = 365.0 * 24 * 3600;

// Decimal digits with an optional leading '+', no more than max.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);

// Decimal digits with an optional sign, within min..max.
std::optional<std::int64_t> read_signed(std::string_view text, std::int64_t min, std::int64_t max);

// A decimal number of seconds (sign, fraction and exponent allowed), finite and
// from 0 to kMaxSeconds.
std::optional<double> read_seconds(std::string_view text);

// Whole seconds from 0 to kMaxSeconds.
std::optional<std::uint64_t> read_whole_seconds(std::string_view text);

// The ordinary display of a number used as a default: 3.0 shows as "3".
std::string default_text(double value);

}  // namespace omvela::cli
