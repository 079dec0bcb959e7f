#pragma once
// The app's register of units: one entry per unit the user added, found or started in
// the demo system, each kept live by its own session task, each change sent to the
// page as a "unit" event and each removal as "unit-removed".
//
// Locks, outer before inner: the table, then one entry's lock at a time. Removal lets
// go of the table before it touches the entry. An entry's view is built without the
// table lock, so a session task may emit while another thread lists. The demo lock is
// held for a whole demo start and a whole stop, so the two never interleave.
#include "gui/src/app/host.hpp"
#include "gui/src/manager/unit_entry.hpp"
#include "gui/src/manager/unit_session.hpp"
#include "client/src/sim/demo.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/secret_filter.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::app {

struct ManagerOptions {
  UnitSessionOptions unit;
  sim::SimOptions demo;
};

template <class T>
using Lookup = std::expected<T, std::string>;

class Manager {
 public:
  Manager(boost::asio::any_io_executor executor, std::shared_ptr<Host> host, ManagerOptions options = {});
  // Takes every unit out and stops its task, emitting nothing; also on destruction.
  void shutdown();
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Adds the unit unless its id is in the table, starts its session task and
  // announces it; returns the id either way.
  std::string add(const boost::asio::ip::tcp::endpoint& addr, bool demo,
                  std::optional<boost::asio::ip::tcp::endpoint> module_addr, std::optional<std::string> name);
  // Takes the unit out, stops its task and emits "unit-removed"; an unknown id does nothing.
  void remove(std::string_view id);
  // Every unit's view in id order.
  std::vector<Json> list() const;

  Lookup<std::shared_ptr<UnitEntry>> unit(std::string_view id) const;
  Lookup<Session> session(std::string_view id) const;
  // A client for the unit's Wi-Fi module, hiding what this run sent that module.
  Lookup<xpico::XpicoClient> module_client(const UnitEntry& entry) const;
  // Keeps what is about to be sent to the unit's module: its passphrases, and the names
  // the user gave with them, for the rest of this run and in memory only, never written.
  // The module may quote a passphrase back in anything it answers later (its status,
  // its scan, a refusal), so every client made for that module hides them.
  void remember_sent(const UnitEntry& entry, std::vector<std::string> passphrases, std::vector<std::string> given);

  static Json unit_view(UnitEntry& entry);
  static void emit_unit(Host& host, UnitEntry& entry);

  // Starts the demo set unless it runs and adds its units, announced in id order.
  // Fails with "could not start the demo: {}".
  std::expected<void, std::string> start_demo();
  // Removes every demo unit in id order and stops the demo system.
  void stop_demo();

  const std::shared_ptr<Host>& host() const { return host_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const ManagerOptions& options() const { return options_; }

 private:
  std::vector<std::string> demo_ids() const;

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Host> host_;
  ManagerOptions options_;
  mutable std::mutex units_mutex_;
  std::map<std::string, std::shared_ptr<UnitEntry>, std::less<>> units_;
  std::mutex demo_mutex_;
  sim::DemoSlot demo_;
  // What this run sent each module, by the module's address.
  mutable std::mutex sent_mutex_;
  std::map<std::string, std::shared_ptr<const xpico::SecretFilter>, std::less<>> sent_;
};

}  // namespace omvela::app
