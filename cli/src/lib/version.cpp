/*
 * Hands out the version string fixed in the build settings.
 */
#include "build_settings.hpp"

namespace omvela::cli {
const char* version_text() { return build::kVersion; }
}  // namespace omvela::cli
