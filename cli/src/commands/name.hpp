#pragma once
// `name`: a unit's name, kept in a small XML file on its Wi-Fi module.
#include "lib/error.hpp"

#include <string_view>

namespace omvela::cli {

// A new name must be UTF-8 text that an XML file can hold: with a character XML
// forbids the module's file would no longer parse, and every later read and rename
// of that unit would fail.
Outcome<void> check_unit_name(std::string_view name);

}  // namespace omvela::cli
