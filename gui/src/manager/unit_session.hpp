#pragma once
// The task that keeps one unit of the table connected: it connects, follows the
// session's changes and events with "unit" events, keeps a linked receiver's signal
// coming, and after a failure or the end of the connection shows the unit offline
// with the reason and connects again. It runs until the manager aborts it.
#include "gui/src/app/host.hpp"
#include "gui/src/manager/unit_entry.hpp"
#include "client/src/session/session.hpp"
#include "client/src/xpico/http.hpp"
#include "client/src/xpico/login_memory.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace omvela::app {

struct UnitSessionOptions {
  SessionOptions session = SessionOptions::standard();
  std::chrono::milliseconds tick{6000};            // the signal check
  std::chrono::milliseconds signal_silence{6000};  // GetSignal once reports stop for longer
  std::chrono::milliseconds reconnect{3000};       // pause after a failure or an end
  std::chrono::milliseconds name_read{4000};       // limit of reading a real unit's name
  // The shortest time between two "unit" events of one unit's changes: a unit that
  // reports at line rate would otherwise flood the window. Its latest state still goes
  // out within this time.
  std::chrono::milliseconds event_gap{100};
  std::uint16_t module_port = 80;                  // where a real unit's Wi-Fi module answers
  xpico::XpicoOptions module;
  // What the app has learned of its modules' logins, for every client it makes for a
  // module (one per action) from start to close; the manager makes it.
  std::shared_ptr<xpico::LoginMemory> module_logins;
};

boost::asio::awaitable<void> run_unit_session(std::shared_ptr<Host> host, std::shared_ptr<UnitEntry> entry,
                                              UnitSessionOptions options);

// Reads the unit's name from its Wi-Fi module and shows it; a failure is only logged.
boost::asio::awaitable<void> read_unit_name(std::shared_ptr<Host> host, std::shared_ptr<UnitEntry> entry,
                                            UnitSessionOptions options);

}  // namespace omvela::app
