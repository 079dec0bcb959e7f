#pragma once
// The channel plan of one zone as `channels` lists it: one line per channel.
#include "client/src/model/model.hpp"

#include <string>

namespace omvela::cli {

std::string channels_text(Zone zone);
void print_channels(Zone zone);

}  // namespace omvela::cli
