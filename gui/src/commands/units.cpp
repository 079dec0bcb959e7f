// The unit table's own commands: add, list and remove, answered at once.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "client/src/lib/text.hpp"

#include <fmt/format.h>

namespace omvela::app {

Answer add_unit(CommandState& state, const Json& args) {
  auto address = text_arg(args, "address", "add_unit");
  if (!address) return std::unexpected(std::move(address.error()));
  const auto text = trim_blanks(*address);
  auto addr = read_unit_addr(text);
  if (!addr && addr.error() == UnitAddrFault::PortZero) {
    return std::unexpected(fmt::format("\"{}\": {}", *address, kPortZeroRefusal));
  }
  if (!addr && addr.error() == UnitAddrFault::PortOutOfRange) {
    // The port is what follows the last colon, digits only (the reading checked that).
    const auto port = text.substr(text.rfind(':') + 1);
    return std::unexpected(fmt::format("\"{}\": port {} is out of range (ports are 1 to 65535)", *address, port));
  }
  if (!addr) return std::unexpected(fmt::format("\"{}\" is not an IP address", *address));
  return Json(state.m->add(*addr, false, std::nullopt, std::nullopt));
}

Answer list_units(CommandState& state, const Json&) {
  Json views = Json::array();
  for (auto& view : state.m->list()) views.push_back(std::move(view));
  return views;
}

Answer remove_unit(CommandState& state, const Json& args) {
  auto id = text_arg(args, "id", "remove_unit");
  if (!id) return std::unexpected(std::move(id.error()));
  state.m->remove(*id);
  return Json(nullptr);
}

}  // namespace omvela::app
