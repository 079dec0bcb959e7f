#include "cli/src/print/channel_text.hpp"

#include "cli/src/print/output.hpp"
#include "client/src/wire/channels.hpp"

#include <fmt/format.h>

#include <iterator>

namespace omvela::cli {

std::string channels_text(Zone zone) {
  std::string out = fmt::format("Channels in zone {}:\n", zone);
  for (const ChannelInfo& info : zone_channels(zone)) {
    std::string tpc;
    if (info.allowed) tpc = info.tpc ? fmt::format("TPC {}..{}", info.tpc->lowest, info.tpc->highest) : "no TPC";
    // Columns stay padded when there is no note, so such lines end in blanks.
    fmt::format_to(std::back_inserter(out), "  {:>3}  {:<11} {:<10} {}\n", info.channel,
                   info.allowed ? "allowed" : "not allowed", tpc, info.note.value_or(""));
  }
  return out;
}

void print_channels(Zone zone) { write_stdout(channels_text(zone)); }

}  // namespace omvela::cli
