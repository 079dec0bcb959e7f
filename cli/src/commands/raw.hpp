#pragma once
// `raw`: any five bytes to a unit, bypassing the command table, and everything the unit
// sends back for a while. The frame and the listening time are read before any
// connection, so a mistyped argument contacts no unit.
#include "client/src/lib/error.hpp"
#include "client/src/wire/codec.hpp"

#include <chrono>
#include <string_view>

namespace omvela::cli {

// Hex as typed, padded with zero bytes to five; longer is refused.
Outcome<CommandFrame> raw_frame(std::string_view hex);

// Seconds to listen as a clock duration; negative, not finite or 2^64 s and beyond is
// refused. Times the clock cannot hold are cut to about a century.
Outcome<std::chrono::steady_clock::duration> listen_time(double seconds);

}  // namespace omvela::cli
