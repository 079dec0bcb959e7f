/*
 * Sends one plan to the modules of several units and gathers an outcome per entry.
 * apply_wifi_to_units groups entry positions by module_key, starts one task per group and waits
 * for them; inside a task, apply_wifi_to_unit runs for one position after another. The tasks share
 * one outcome vector but write separate slots, so the result keeps the entries' order whichever
 * module finishes first.
 */
#include "gui/src/commands/wifi_apply_units.hpp"

#include "client/src/lib/async/task_group.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "gui/src/records/wifi_views.hpp"
#include "client/src/wifi/apply.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <map>

namespace omvela::app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr std::string_view kTarget = "omvela::manager";
}  // namespace

// Without a module address of its own, an entry is keyed by the unit's IP and `real_port`, so two
// units on one IP with different control ports share a key.
std::string module_key(const UnitEntry& entry, std::uint16_t real_port) {
  return endpoint_text(entry.module_addr ? *entry.module_addr : tcp::endpoint(entry.addr.address(), real_port));
}

asio::awaitable<WifiOutcome> apply_wifi_to_unit(std::shared_ptr<Manager> manager, std::shared_ptr<UnitEntry> entry,
                                                wifi::WifiPlan plan) {
  WifiOutcome outcome;
  auto client = manager->module_client(*entry);
  // Done before the plan is sent, so the manager holds the passphrases and names even when the
  // apply then fails.
  if (client) manager->remember_sent(*entry, wifi::sent_passphrases(plan), wifi::given_names(plan));
  if (!client) {
    outcome = failed_outcome(entry->id, std::move(client.error()));
  } else if (auto report = co_await wifi::apply_plan(*client, plan, via_own_ap(entry->addr, entry->module_addr));
             !report) {
    outcome = failed_outcome(entry->id, to_string(report.error()));
  } else {
    outcome = applied_outcome(entry->id, *report);
  }
  if (outcome.error) log::debug(kTarget, "{}: Wi-Fi change not applied: {}", entry->id, *outcome.error);
  co_return outcome;
}

asio::awaitable<std::vector<WifiOutcome>> apply_wifi_to_units(std::shared_ptr<Manager> manager,
                                                              std::vector<std::shared_ptr<UnitEntry>> entries,
                                                              const wifi::WifiPlan& plan) {
  // Positions grouped by module, in the order each module first appears.
  std::vector<std::vector<std::size_t>> turns;
  std::map<std::string, std::size_t> group_of;
  const auto real_port = manager->options().unit.module_port;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A new key gets turns.size() as its group index, a known key keeps its old one: keys A, B, A
    // give the groups {0, 2} and {1}.
    auto [it, fresh] = group_of.try_emplace(module_key(*entries[i], real_port), turns.size());
    if (fresh) turns.emplace_back();
    turns[it->second].push_back(i);
  }

  auto ex = co_await asio::this_coro::executor;
  // Shared with the tasks: an aborted group's tasks may end after this frame.
  auto outcomes = std::make_shared<std::vector<WifiOutcome>>(entries.size());
  async::TaskGroup tasks;
  for (auto& positions : turns) {
    // Each module's applies take turns on one task; the modules run side by side.
    auto turn = [](std::shared_ptr<Manager> m, std::vector<std::shared_ptr<UnitEntry>> units, wifi::WifiPlan p,
                   std::vector<std::size_t> at,
                   std::shared_ptr<std::vector<WifiOutcome>> out) -> asio::awaitable<void> {
      for (std::size_t i : at) (*out)[i] = co_await apply_wifi_to_unit(m, units[i], p);
    };
    // `turn` captures nothing and takes its data by value, because a coroutine keeps its
    // parameters in its own frame, while captures would die with the lambda object at the end of
    // this loop pass.
    tasks.spawn(ex, [&](const asio::any_io_executor&) { return turn(manager, entries, plan, positions, outcomes); });
  }
  // Ordinary failures are already outcome errors; an exception from a task ends the whole call
  // instead.
  if (auto failed = co_await tasks.wait()) std::rethrow_exception(failed);
  co_return std::move(*outcomes);
}

}  // namespace omvela::app
