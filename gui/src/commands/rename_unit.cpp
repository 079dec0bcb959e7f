// rename_unit: a unit's name lives in the unit-name file on its Wi-Fi module, so the
// rename goes there (and works while the unit's control port is offline); the entry
// takes the new name only once it is read back from the module.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "client/src/xpico/name_file.hpp"

namespace omvela::app {

namespace asio = boost::asio;

asio::awaitable<Answer> rename_unit(CommandState state, Json args) {
  auto id = text_arg(args, "id", "rename_unit");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto name = text_arg(args, "name", "rename_unit");
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto entry = state.m->unit(*id);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  // A name the file cannot hold would leave a file that no later read or rename of
  // this unit could parse: refused before the module is asked anything.
  if (auto ok = xpico::check_unit_name(*name); !ok) co_return std::unexpected(to_string(ok.error()));
  auto client = state.m->module_client(**entry);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The file is written whole: read it first so its other value survives.
  auto file = co_await xpico::read_name_file(*client);
  if (!file) co_return std::unexpected("renaming failed: reading the name: " + to_string(file.error()));
  file->name = *name;
  if (auto saved = co_await xpico::write_name_file(*client, *file); !saved) {
    co_return std::unexpected("renaming failed: the unit's module refused the new name: " + to_string(saved.error()));
  }
  // The board shows the name the module keeps, as read back, not the one asked for.
  auto kept = co_await xpico::read_name_back(*client, *file);
  if (!kept) co_return std::unexpected("renaming failed: " + to_string(kept.error()));
  (*entry)->set_name(std::move(*kept));
  Manager::emit_unit(*state.m->host(), **entry);
  co_return Json(nullptr);
}

}  // namespace omvela::app
