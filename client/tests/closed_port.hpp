#pragma once
// A loopback port that refuses every connection for as long as the test runs: a socket
// is bound to it and never listens. A port merely found free and let go is no such
// thing: the next listener on port 0 anywhere on the machine (another test, a
// simulated unit) may be given it, and would then answer in its place.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <list>
#include <mutex>

namespace omvela::testing {

// Bound without SO_REUSEADDR, so that no other socket can be bound to the same port
// while the test runs, even one that asks to reuse it.
inline std::uint16_t closed_port(const char* ip = "127.0.0.1") {
  static boost::asio::io_context io;
  static std::mutex lock;
  static std::list<boost::asio::ip::tcp::socket> held;
  const std::lock_guard guard(lock);
  auto& socket = held.emplace_back(io);
  socket.open(boost::asio::ip::tcp::v4());
  socket.bind({boost::asio::ip::make_address(ip), 0});
  return socket.local_endpoint().port();
}

}  // namespace omvela::testing
