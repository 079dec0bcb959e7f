#pragma once
// Delays as users type them: samples, time, or the distance sound travels.
#include "client/src/lib/error.hpp"

#include <cstdint>
#include <string_view>

namespace omvela::cli {

// "12.5ms", "600", "600spl", "1s", "10m", "33ft" to samples at 48 kHz, rounded to the
// nearest sample and clamped to what 32 bits hold.
Outcome<std::uint32_t> parse_delay(std::string_view text);

}  // namespace omvela::cli
