#pragma once
// The commented example plan file that `wifi template` prints for the user to copy.
#include <string_view>

namespace omvela::cli {

// 24 lines, each ended by CR LF so the file opens cleanly in Notepad as well.
extern const std::string_view kWifiTemplate;

}  // namespace omvela::cli
