#include "commands/raw.hpp"

#include "commands/commands.hpp"
#include "lib/text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace omvela::cli {
namespace {

// Past what any listening makes sense for, and well inside what the clock holds.
constexpr double kLongestListen = 100.0 * 365 * 24 * 3600;

}  // namespace

Outcome<CommandFrame> raw_frame(std::string_view hex) {
  const auto bytes = parse_hex(hex);
  if (!bytes) return fail(Failure(fmt::format("{} is not hex", quoted(hex))));
  CommandFrame frame{};
  if (bytes->size() > frame.size()) return fail(Failure("commands are 5 bytes"));
  std::ranges::copy(*bytes, frame.begin());
  return frame;
}

Outcome<std::chrono::steady_clock::duration> listen_time(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 18446744073709551616.0) {
    return fail(Failure(fmt::format("cannot listen for {} seconds: give a number of seconds from 0 on", seconds)));
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, kLongestListen)));
}

Flow run_raw(CommandContext&, const RawArgs&) { co_return fail(Failure("raw is not built yet")); }

}  // namespace omvela::cli
