#pragma once
// The network side of a simulated unit: its control accept loop and connections,
// and its discovery responder.
#include "client/src/sim/power.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/src/sim/unit_list.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace omvela::sim {

// Accepts control connections for unit `index` until cancelled; each connection runs
// as a task of its own that nobody waits for. While the unit is switched off (`power`)
// each connection it takes is closed at once.
boost::asio::awaitable<void> accept_unit_connections(boost::asio::ip::tcp::acceptor listener, std::size_t index,
                                                     SharedUnits list, SimEvents events, SimOptions options,
                                                     SharedPower power);

// Serves one control connection until the peer closes it, a write fails, the unit
// restarts or it is switched off. Runs on the socket's own executor, a strand or a loop
// that one thread runs: the socket's and the timer's callbacks run there, beside the task.
boost::asio::awaitable<void> serve_unit_connection(boost::asio::ip::tcp::socket socket, std::size_t index,
                                                   SharedUnits list, SimEvents events, SimOptions options,
                                                   SharedPower power);

// Answers every discovery query with the module's address until cancelled.
boost::asio::awaitable<void> answer_discovery(boost::asio::ip::udp::socket socket, Mac module_address,
                                              std::chrono::milliseconds error_backoff);

}  // namespace omvela::sim
