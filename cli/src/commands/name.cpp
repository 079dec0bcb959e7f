// `name`: a unit's name, kept in a small XML file on its Wi-Fi module.
#include "cli/src/commands/commands.hpp"

#include "cli/src/lib/module_client.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/print/output.hpp"
#include "client/src/xpico/name_file.hpp"

#include <fmt/format.h>

namespace omvela::cli {

Flow run_name(CommandContext& ctx, const NameArgs& args) {
  auto client = module_client(ctx.xpico(), args.target);
  if (!client) co_return fail(client.error());
  if (args.new_name) {
    if (auto checked = xpico::check_unit_name(*args.new_name); !checked) co_return fail(Failure(checked.error()));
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
  auto kept = co_await xpico::read_name_back(*client, renamed);
  if (!kept) co_return fail(Failure(kept.error()));
  // Joiners and selectors the name was let keep show as the unit will show them.
  write_stdout(fmt::format("renamed to {}\n", omvela::quoted_keeping_joiners(*kept)));
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
