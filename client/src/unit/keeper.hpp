#pragma once
// Keeping one unit's session alive: connect, follow the session's events, and when the
// connection fails or ends, pause and connect again, until the owner stops it or its
// task is aborted. The console's `watch` and the app's per-unit task both run on it.
//
// An abort (the task's cancellation) is not a lost connection: the keeper returns at
// once, and the hook for a lost connection does not run.
#include "client/src/lib/error.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace omvela::unit {

struct KeeperOptions {
  // After a failed connection attempt, before the next one.
  std::chrono::milliseconds retry{3000};
  // After a connection ended, before connecting again.
  std::chrono::milliseconds reconnect{2000};
};

// "3 s", "2.5 s": a pause as the user is told of it.
std::string pause_text(std::chrono::milliseconds pause);

enum class KeeperEnd : std::uint8_t {
  Stopped,  // the owner's stop signal
  Aborted,  // the task was cancelled
};

struct KeeperHooks {
  // Opens one connection.
  std::function<boost::asio::awaitable<Outcome<Session>>()> connect;
  // An attempt failed; the retry pause follows.
  std::function<void(const Failure&)> connect_failed;
  // A fresh connection, its events already subscribed to: read and announce what the
  // owner needs. A failure ends the keeper with that failure. Absent: nothing to do.
  std::function<boost::asio::awaitable<Outcome<void>>(const Session&)> connected;
  // Each event of the connection but its end.
  std::function<void(const Session&, const SessionEvent&)> event;
  // The connection ended, with the session's reason (absent when the session went
  // without one); the reconnect pause follows. Never runs on an abort.
  std::function<void(const std::optional<std::string>&)> lost;
  // Completes when the owner wants the keeper to end; raced against every wait for
  // an event or a pause, created anew for each. Absent: only an abort ends it.
  std::function<boost::asio::awaitable<void>()> stop;
};

// Runs until the stop signal or an abort; fails only with `connected`'s failure.
boost::asio::awaitable<Outcome<KeeperEnd>> keep_session(KeeperHooks hooks, KeeperOptions options = {});

}  // namespace omvela::unit
