// wifi_apply: one Wi-Fi plan applied to several units at once, one outcome per id in
// the order of the ids. One unit's failure is its outcome's error, never the call's.
#include "gui/src/commands/args.hpp"
#include "gui/src/commands/command.hpp"
#include "gui/src/commands/wifi_apply_units.hpp"
#include "gui/src/page_args/wifi_plan_input.hpp"

namespace omvela::app {

namespace asio = boost::asio;

asio::awaitable<Answer> wifi_apply(CommandState state, Json args) {
  auto ids = texts_arg(args, "ids", "wifi_apply");
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto input = read_arg(args, "plan", "wifi_apply", read_wifi_plan_input);
  if (!input) co_return std::unexpected(std::move(input.error()));
  // A bad plan is reported before anything about the units.
  auto plan = check_wifi_plan(*input);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  std::vector<std::shared_ptr<UnitEntry>> entries;
  entries.reserve(ids->size());
  for (const auto& id : *ids) {
    auto entry = state.m->unit(id);
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  if (entries.empty()) co_return std::unexpected(std::string("choose at least one unit"));
  // Two access points of one name would be two networks nobody can tell apart.
  if (entries.size() > 1 && plan->ap.ssid) {
    co_return std::unexpected(std::string("an access point name is for one unit at a time"));
  }
  co_return Json(co_await apply_wifi_to_units(state.m, std::move(entries), *plan));
}

}  // namespace omvela::app
