#include "cli/src/lib/delay.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace omvela::cli {
namespace {

constexpr double kSampleRate = 48000;
constexpr double kSpeedOfSound = 343;  // metres per second
constexpr double kMetresPerFoot = 0.3048;

}  // namespace

Outcome<std::uint32_t> parse_delay(std::string_view text) {
  text = trim_blanks(text);
  std::size_t split = 0;
  while (split < text.size() && (std::isdigit(static_cast<unsigned char>(text[split])) || text[split] == '.')) ++split;
  std::string_view number = text.substr(0, split);
  std::string_view unit = trim_blanks(text.substr(split));

  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
  // Too many digits for a double is simply more than 32 bits of samples.
  if (ec == std::errc::result_out_of_range) value = HUGE_VAL, ec = {};
  // A run of only digits and points either reads whole or not at all ("1.2.3", ".").
  if (number.empty() || ec != std::errc{} || end != number.data() + number.size())
    return fail(Failure(fmt::format("cannot read {} as a delay", omvela::quoted(text))));

  double samples = 0;
  if (unit.empty() || unit == "spl" || unit == "samples") samples = value;
  else if (unit == "ms") samples = value / 1000 * kSampleRate;
  else if (unit == "s") samples = value * kSampleRate;
  else if (unit == "m") samples = value / kSpeedOfSound * kSampleRate;
  else if (unit == "ft") samples = value * kMetresPerFoot / kSpeedOfSound * kSampleRate;
  else return fail(Failure(fmt::format("unknown delay unit {} (use ms, spl, m or ft)", omvela::quoted(unit))));

  double rounded = std::round(samples);  // halves away from zero
  if (!(rounded >= 0)) return 0u;  // also NaN, which digits alone cannot give
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace omvela::cli
