/*
 * Turns a typed address into an endpoint and opens a session to it, parsing first so that bad text
 * fails before any connection attempt and without the "connecting to" context.
 */
#include "client/src/unit/connect.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>

namespace omvela::unit {

Outcome<boost::asio::ip::tcp::endpoint> parse_target(std::string_view text) {
  auto ep = read_unit_addr(text);
  if (ep) return *ep;
  // Port zero gets its own message, since "not an IP address" would mislead here.
  if (ep.error() == UnitAddrFault::PortZero) return fail(Failure(fmt::format("{}: {}", quoted(text), kPortZeroRefusal)));
  return fail(Failure(fmt::format("{} is not an IP address (or IP:PORT)", quoted(text))));
}

boost::asio::awaitable<Outcome<Session>> connect_unit(std::string_view target, std::optional<Protocol> dialect) {
  auto addr = parse_target(target);
  if (!addr) co_return fail(std::move(addr.error()));
  auto session = co_await Session::connect(*addr, SessionOptions::standard(dialect));
  if (!session) co_return fail(Failure(session.error()).context(fmt::format("connecting to {}", endpoint_text(*addr))));
  co_return std::move(*session);
}

}  // namespace omvela::unit
