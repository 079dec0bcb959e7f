#include "commands/name.hpp"

#include "commands/commands.hpp"
#include "lib/text.hpp"

#include <fmt/format.h>

namespace omvela::cli {
namespace {

// The characters XML 1.0 allows nowhere in a document, character data included.
bool xml_forbids(char32_t cp) {
  return (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

Outcome<void> check_unit_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(name, i, cp);
    if (length == 0) return fail(Failure("a unit name must be UTF-8 text"));
    if (xml_forbids(cp)) {
      return fail(Failure(fmt::format(
          "a unit name cannot contain U+{:04X}: the Wi-Fi module's name file could not be read back", static_cast<std::uint32_t>(cp))));
    }
    i += length;
  }
  return {};
}

Flow run_name(CommandContext&, const NameArgs&) { co_return fail(Failure("name is not built yet")); }

}  // namespace omvela::cli
