/*
 * Keeps the table of units, keyed by endpoint text, and the demo system that can fill it. Adding a
 * unit spawns its session task, stores the task in the entry and then announces the unit to the
 * host; removing takes the entry out of the table before its task is aborted. Lookups hand out
 * shared entries, so one a caller holds outlives its removal. units_mutex_ guards the table and
 * demo_mutex_ the demo; where both are held, demo_mutex_ is taken first.
 */
#include "gui/src/manager/manager.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "gui/src/manager/module_login.hpp"

#include <algorithm>

namespace omvela::app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "omvela::manager";

// The demo start hands its units over here first, so they can be announced in id
// order rather than in the demo set's order.
class CollectDemoUnits : public sim::DemoUnitTable {
 public:
  struct Unit {
    tcp::endpoint addr;
    std::optional<tcp::endpoint> module;
    std::string name;
  };
  // Nothing is announced yet, but the id returned is already the one Manager::add will use as key.
  std::string add(const tcp::endpoint& addr, bool, std::optional<tcp::endpoint> module,
                  std::string_view name) override {
    units.push_back(Unit{addr, module, std::string(name)});
    return endpoint_text(addr);
  }
  std::vector<Unit> units;
};

}  // namespace

Manager::Manager(asio::any_io_executor executor, std::shared_ptr<Host> host, ManagerOptions options)
    : executor_(std::move(executor)), host_(std::move(host)), options_(std::move(options)) {
  // Unit sessions and module_client both get options_.unit, so the memory made here is shared
  // between them.
  if (!options_.unit.module_logins) options_.unit.module_logins = std::make_shared<xpico::LoginMemory>();
}

Manager::~Manager() { shutdown(); }

void Manager::shutdown() {
  std::map<std::string, std::shared_ptr<UnitEntry>, std::less<>> units;
  {
    std::lock_guard lock(units_mutex_);
    // Swapping empties the table under the lock, and the tasks are aborted after its release. A
    // second call, as from the destructor, finds no units.
    units.swap(units_);
  }
  for (auto& [id, entry] : units) {
    if (auto task = entry->take_task()) task->abort_all();
    // The empty callback keeps "unit-removed" events from going out at shutdown.
    entry->mark_removed([] {});
  }
  // The demo's listeners stop while the runtime still runs.
  std::lock_guard lock(demo_mutex_);
  demo_.take();
}

std::string Manager::add(const tcp::endpoint& addr, bool demo, std::optional<tcp::endpoint> module_addr,
                         std::optional<std::string> name) {
  std::shared_ptr<UnitEntry> entry;
  {
    std::lock_guard lock(units_mutex_);
    auto id = endpoint_text(addr);
    // For a known address the new demo flag, module and name are dropped and no event is sent. A
    // unit first added with demo false thus stays when the demo stops.
    if (units_.contains(id)) return id;
    entry = std::make_shared<UnitEntry>(addr, demo, std::move(module_addr), std::move(name));
    auto task = std::make_unique<async::TaskGroup>();
    task->spawn(executor_, [&](const asio::any_io_executor&) { return run_unit_session(host_, entry, options_.unit); });
    entry->keep_task(std::move(task));
    units_.emplace(id, entry);
  }
  emit_unit(*host_, *entry);
  return entry->id;
}

void Manager::remove(std::string_view id) {
  std::shared_ptr<UnitEntry> entry;
  {
    std::lock_guard lock(units_mutex_);
    auto it = units_.find(id);
    if (it == units_.end()) return;
    entry = std::move(it->second);
    units_.erase(it);
  }
  if (auto task = entry->take_task()) task->abort_all();
  entry->mark_removed([&] { host_->emit("unit-removed", Json(std::string(id))); });
}

// Ordered by id as text, not by number: "10" comes before "9".
std::vector<Json> Manager::list() const {
  std::lock_guard lock(units_mutex_);
  std::vector<Json> views;
  views.reserve(units_.size());
  for (const auto& [id, entry] : units_) views.push_back(unit_view(*entry));
  return views;
}

Lookup<std::shared_ptr<UnitEntry>> Manager::unit(std::string_view id) const {
  std::lock_guard lock(units_mutex_);
  auto it = units_.find(id);
  if (it == units_.end()) return std::unexpected(fmt::format("unknown unit {}", id));
  return it->second;
}

Lookup<Session> Manager::session(std::string_view id) const {
  auto entry = unit(id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The table's lock is already released here; the shared entry stays valid even if the unit is
  // removed meanwhile.
  auto live = (*entry)->session();
  if (!live) return std::unexpected(fmt::format("{} is offline", (*entry)->address));
  return std::move(*live);
}

Lookup<xpico::XpicoClient> Manager::module_client(const UnitEntry& entry) const {
  auto client = module_client_for(entry, options_.unit);
  if (!client) return std::unexpected(to_string(client.error()));
  return std::move(*client);
}

Json Manager::unit_view(UnitEntry& entry) {
  return build_unit_view(entry.id, entry.address, entry.demo, entry.state(), entry.known_facts());
}

void Manager::emit_unit(Host& host, UnitEntry& entry) {
  entry.emit_unless_removed([&] {
    if (auto sent = host.emit("unit", unit_view(entry)); !sent)
      log::warn(kTarget, "could not update the window: {}", sent.error());
  });
}

std::vector<std::string> Manager::demo_ids() const {
  std::lock_guard lock(units_mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : units_) {
    if (entry->demo) ids.push_back(id);
  }
  return ids;
}

std::expected<void, std::string> Manager::start_demo() {
  std::lock_guard lock(demo_mutex_);
  CollectDemoUnits started;
  auto ok = sim::start_demo(demo_, started, executor_, options_.demo);
  if (!ok) return ok;
  // Sorted by the same text as the table's keys, so the events follow the order list() gives. A
  // failed start returned above, with no unit added.
  std::ranges::sort(started.units, {}, [](const auto& u) { return endpoint_text(u.addr); });
  for (auto& u : started.units) add(u.addr, true, u.module, std::move(u.name));
  return {};
}

void Manager::stop_demo() {
  std::lock_guard lock(demo_mutex_);
  // demo_ids returns copies and drops units_mutex_, which remove needs for itself. The units go
  // before the simulator they talk to.
  for (const auto& id : demo_ids()) remove(id);
  auto simulator = demo_.take();
  if (simulator) log::debug(kTarget, "demo system stopped");
}

}  // namespace omvela::app
