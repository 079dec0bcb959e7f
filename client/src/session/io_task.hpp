#pragma once
// The task that alone owns a session's socket (started by Session::connect).
#include "client/src/session/session.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>
#include <utility>

namespace omvela {

struct IoTask {
  boost::asio::ip::tcp::socket socket;  // on the task's strand
  Protocol protocol;
  SessionOptions options;
  boost::asio::ip::tcp::endpoint addr;
  async::QueueReceiver<PendingRequest> commands;
  async::StateWriter<UnitState> state;
  async::BroadcastSender<SessionEvent> events;
};

// Runs until the unit closes the connection, a read or write fails, the unit stays
// silent for idle_limit, or every handle of the session is gone. Every request that
// reached it is completed exactly once; the last event it publishes is Closed.
boost::asio::awaitable<void> run_io(IoTask task);

// One non-blocking write: how much the socket took, and the error. A full socket (or
// one still connecting) is no error: it took nothing.
std::pair<boost::system::error_code, std::size_t> write_now(boost::asio::ip::tcp::socket& socket,
                                                            std::span<const std::uint8_t> bytes);

}  // namespace omvela
