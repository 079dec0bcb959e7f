/*
 * Turns command-line words into numbers, or into nullopt when any part of the word does not fit.
 * The integer readers take off the sign themselves and let only ASCII digits through to
 * from_chars, which accepts no leading '+'. Since from_chars stops quietly at the first character
 * it cannot use, each reader also checks that it reached the end of the text.
 */
#include "cli/src/lib/arg_readers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace omvela::cli {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
  // Only one '+' comes off, so "++5" and "+-5" both fail the digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too big for 64 bits leaves value at 0 and reports it only in ec, so the test against
  // max alone would let it pass as zero.
  if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::int64_t> read_signed(std::string_view text, std::int64_t min, std::int64_t max) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // Compared as magnitudes so that no value overflows on the way.
  if (negative) {
    // Adding 1 before negating keeps the lowest int64 from overflowing: min = -128 gives 127 + 1 =
    // 128 as the largest magnitude. With min at 0 or above any minus sign is refused, even "-0".
    if (min >= 0 || magnitude > static_cast<std::uint64_t>(-(min + 1)) + 1) return std::nullopt;
    // Reaches the lowest int64 without holding 2^63 in a signed value: 128 becomes -127 - 1. Zero
    // is split off because magnitude - 1 would wrap around.
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  }
  if (max < 0 || magnitude > static_cast<std::uint64_t>(max)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> read_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars also reads "inf" and "nan"; a time is written in digits.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.' ||
                        text.front() == '-'))
    return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > kMaxSeconds) return std::nullopt;
  // "-0" gets past the range test, since -0.0 < 0 is false.
  return value == 0 ? 0.0 : value;  // no negative zero
}

std::optional<std::uint64_t> read_whole_seconds(std::string_view text) {
  return read_unsigned(text, static_cast<std::uint64_t>(kMaxSeconds));
}

std::string default_text(double value) { return fmt::format("{}", value); }

}  // namespace omvela::cli
