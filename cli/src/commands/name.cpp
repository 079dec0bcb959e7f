#include "commands/name.hpp"

#include "commands/commands.hpp"
#include "lib/module_client.hpp"
#include "lib/text.hpp"
#include "print/output.hpp"
#include "xpico/name_file.hpp"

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

Flow run_name(CommandContext& ctx, const NameArgs& args) {
  auto client = module_client(ctx.xpico(), args.target);
  if (!client) co_return fail(client.error());
  if (args.new_name) {
    if (auto checked = check_unit_name(*args.new_name); !checked) co_return fail(checked.error());
  }
  // The file also holds the unit the delay is shown in: a rename writes it back as read.
  auto config = co_await xpico::read_name_file(*client);
  if (!config) co_return fail(Failure(config.error()).context("reading the name from the Wi-Fi module"));
  if (!args.new_name) {
    write_stdout(escape_controls(config->name) + "\n");
    co_return Outcome<void>{};
  }
  const xpico::DeviceConfig renamed{*args.new_name, config->delay_unit};
  if (auto written = co_await xpico::write_name_file(*client, renamed); !written) co_return fail(Failure(written.error()));
  write_stdout(fmt::format("renamed to {}\n", omvela::quoted(*args.new_name)));
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
