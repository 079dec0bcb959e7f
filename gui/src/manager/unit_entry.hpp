#pragma once
// One unit of the app's table: what the page is shown about it, the slot of its live
// control session, the last facts that session reported and the handle of the task
// that keeps it connected. The table, the unit's own task and short-lived commands
// share it.
#include "client/src/lib/error.hpp"
#include "client/src/lib/async/task_group.hpp"
#include "records/unit_view.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace omvela::app {

class UnitEntry {
 public:
  UnitEntry(boost::asio::ip::tcp::endpoint addr, bool demo, std::optional<boost::asio::ip::tcp::endpoint> module_addr,
            std::optional<std::string> name);

  const std::string id;       // "IP:PORT", the table's key and the page's id
  const std::string address;  // the IP alone at the units' own port, else the id
  const boost::asio::ip::tcp::endpoint addr;
  const std::optional<boost::asio::ip::tcp::endpoint> module_addr;  // demo units' simulated module
  const bool demo;

  EntryState state() const;
  void set_name(std::string name);
  void set_connecting();
  void set_online();
  void set_error(std::string text);
  void set_failed(const Error& error);

  // The live session, if one is up. Only the unit's own task puts one in.
  std::optional<Session> session() const;
  void put_session(std::optional<Session> session);

  // The facts for the view: taken fresh from the live session (and remembered), or
  // the remembered ones once it is gone.
  std::optional<KnownFacts> known_facts();

  // Runs `emit` unless the unit was removed, holding off a removal until it is done:
  // a "unit" event can never follow the unit's "unit-removed".
  void emit_unless_removed(const std::function<void()>& emit);
  // Marks the unit removed and runs `emit` (the "unit-removed" event) once no
  // "unit" event of the unit is under way. False when it was removed already.
  bool mark_removed(const std::function<void()>& emit);
  bool removed() const;

  // The entry's session task. Handed over once by the manager, taken back on removal.
  void keep_task(std::unique_ptr<async::TaskGroup> task);
  std::unique_ptr<async::TaskGroup> take_task();

 private:
  mutable std::mutex state_mutex_;
  EntryState state_;
  mutable std::shared_mutex session_mutex_;
  std::optional<Session> session_;
  mutable std::mutex known_mutex_;
  std::optional<KnownFacts> known_;
  std::mutex task_mutex_;
  std::unique_ptr<async::TaskGroup> task_;
  mutable std::mutex emit_mutex_;
  bool removed_ = false;
};

// The address shown for a socket address: the IP alone at port 10001.
std::string shown_address(const boost::asio::ip::tcp::endpoint& addr);

}  // namespace omvela::app
