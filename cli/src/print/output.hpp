#pragma once
// Standard output for results. Each call writes whole lines and flushes, so lines from
// a command that runs until Ctrl-C reach a pipe at once and never interleave.
#include <string_view>

namespace omvela::cli {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace omvela::cli
