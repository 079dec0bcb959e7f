#pragma once
// The console tool from raw arguments to exit code.
#include "cli/src/lib/args.hpp"

namespace omvela::cli {

// Parses the arguments (program name first), sets up logging, raises the open-file
// limit and runs the command on a runtime of at most one worker per processor, its
// threads started as the command needs them. 0 on success, 1 when the command failed,
// 2 for an argument error (0 for help and version).
int run_cli(int argc, char** argv);

// Runs a parsed command line on a fresh runtime and prints its failure, if any.
int run_parsed(const Cli& cli);

}  // namespace omvela::cli
