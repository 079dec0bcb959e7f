// The discovery run: one UDP socket, the query sent once per resend interval to every
// target, and every answer collected until the listen time is over.
#include "client/src/discovery/discovery.hpp"

#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>

namespace omvela {

namespace asio = boost::asio;
namespace ip = asio::ip;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "omvela_client::discovery";

// The TCP endpoint is only a carrier for address and port, because endpoint_text is called with
// that type; no TCP connection is involved.
std::string udp_text(const ip::udp::endpoint& ep) { return endpoint_text(ip::tcp::endpoint(ep.address(), ep.port())); }

// A length of 1 means only the opening bracket is there, so the first entry gets no separator. No
// targets give "[]", two give "[a, b]".
std::string targets_text(const std::vector<ip::udp::endpoint>& targets) {
  std::string out = "[";
  for (const auto& t : targets) {
    if (out.size() > 1) out += ", ";
    out += udp_text(t);
  }
  return out + "]";
}

// The error_code overload keeps a failed lookup from throwing, so a log line can't end the run.
std::string local_text(const ip::udp::socket& socket) {
  boost::system::error_code ec;
  auto local = socket.local_endpoint(ec);
  return ec ? "None" : "Some(" + udp_text(local) + ")";
}

// The size check must come first, since std::equal reads four bytes of the datagram without a
// bound of its own. A query heard back from the network ends in F6, not F7, and is rejected here.
bool is_answer(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= kDiscoveryAnswer.size() &&
         std::equal(kDiscoveryAnswer.begin(), kDiscoveryAnswer.end(), datagram.begin());
}

}  // namespace

std::expected<ip::udp::socket, std::error_code> open_udp_socket(const asio::any_io_executor& ex, std::uint16_t port) {
  ip::udp::socket socket(ex);
  boost::system::error_code ec;
  // Each step's error is returned as it is; the socket closes on the way out.
  if (ec = open_socket(socket, ip::udp::v4()); ec) return std::unexpected<std::error_code>(ec);
  // Address reuse has to be set before bind to have an effect on it.
  if (socket.set_option(asio::socket_base::reuse_address(true), ec); ec) return std::unexpected<std::error_code>(ec);
  // Without this option the system refuses sends to broadcast addresses.
  if (socket.set_option(asio::socket_base::broadcast(true), ec); ec) return std::unexpected<std::error_code>(ec);
  if (socket.bind({ip::address_v4::any(), port}, ec); ec) return std::unexpected<std::error_code>(ec);
  if (socket.non_blocking(true, ec); ec) return std::unexpected<std::error_code>(ec);
  return socket;
}

// A port the caller names is binding: failure is returned and no other port is tried. Only the
// default port has a fallback.
Result<ip::udp::socket> bind_discovery_socket(const asio::any_io_executor& ex, std::optional<std::uint16_t> port) {
  if (port) {
    auto socket = open_udp_socket(ex, *port);
    if (!socket) return fail(Error::io(socket.error()));
    return std::move(*socket);
  }
  auto socket = open_udp_socket(ex, kDiscoveryPort);
  if (socket) return std::move(*socket);
  // Another copy of the tool may hold the port; units answer to whatever port the
  // query came from, so any port will do.
  log::warn(kTarget, "cannot bind UDP port {} ({}); using an ephemeral port", kDiscoveryPort,
            socket.error().message());
  socket = open_udp_socket(ex, 0);
  if (!socket) return fail(Error::io(socket.error()));
  return std::move(*socket);
}

asio::awaitable<Result<std::vector<DiscoveredUnit>>> run_discovery(DiscoveryOptions options) {
  // The socket is IPv4; an IPv6 target would silently get nothing.
  for (const auto& t : options.targets) {
    // Every target is checked before a socket is opened, so one bad address fails the run before
    // any query goes out.
    if (!t.address().is_v4())
      co_return fail(Error::other(fmt::format("cannot query {}: discovery works over IPv4 only", udp_text(t))));
  }

  auto ex = co_await asio::this_coro::executor;
  auto opened = bind_discovery_socket(ex, options.bind_port);
  if (!opened) co_return fail(opened.error());
  ip::udp::socket socket = std::move(*opened);

  auto targets = options.targets.empty() ? discovery_targets() : std::move(options.targets);
  log::debug(kTarget, "discovery from {} to {}", local_text(socket), targets_text(targets));

  // With the defaults (listen 3 s, resend 1 s) queries go out at about 0, 1 and 2 s. At 3 s the
  // deadline test comes first and ends the loop without a fourth.
  const auto deadline = Clock::now() + options.listen;
  auto next_send = Clock::now();
  std::array<std::uint8_t, 1500> buffer{};
  std::map<ip::address, DiscoveredUnit> units;  // ordered: IPv4 before IPv6, each by value
  asio::steady_timer timer(ex);
  const auto query_hex = to_hex(kDiscoveryQuery);

  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) break;
    if (now >= next_send) {
      for (const auto& target : targets) {
        log::trace("omvela::wire", "udp {} -> {}", udp_text(target), query_hex);
        // as_tuple turns a failed send into a value instead of an exception, so one unreachable
        // target doesn't keep the query from the others.
        auto [ec, n] = co_await socket.async_send_to(asio::buffer(kDiscoveryQuery), target,
                                                     asio::as_tuple(asio::use_awaitable));
        if (ec) log::debug(kTarget, "discovery query to {} failed: {}", udp_text(target), ec.message());
      }
      // Counted from the time read before the sends, so slow sends don't stretch the interval.
      next_send = now + options.resend;
    }

    // One timer serves both limits; the top of the loop then finds out whether to stop or to send
    // again.
    timer.expires_at(std::min(deadline, next_send));
    ip::udp::endpoint sender;
    // wait_for_one cancels the slower operation, but the group completes only when both have
    // finished, so no receive still refers to `buffer` or `sender` on the next pass. order[0] is
    // the index of the first to finish: 0 for the receive, 1 for the timer.
    auto [order, recv_ec, n, timer_ec] =
        co_await asio::experimental::make_parallel_group(
            socket.async_receive_from(asio::buffer(buffer), sender, asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) continue;  // the wait ran out
    if (recv_ec) {
      log::debug(kTarget, "discovery receive error: {}", recv_ec.message());
      continue;
    }
    // Only the first n bytes belong to this datagram; the rest of the buffer may hold older ones.
    std::span<const std::uint8_t> datagram(buffer.data(), n);
    log::trace("omvela::wire", "udp {} <- {}", udp_text(sender), to_hex(datagram));
    // A unit reached through two interfaces, or answering every query, counts once.
    if (is_answer(datagram) && !units.contains(sender.address())) {
      // The reply is copied because the next receive overwrites the buffer.
      units.emplace(sender.address(),
                    DiscoveredUnit{{datagram.begin(), datagram.end()}, sender.address(), mac_from_reply(datagram)});
    }
  }

  std::vector<DiscoveredUnit> out;
  out.reserve(units.size());
  for (auto& [ip, unit] : units) out.push_back(std::move(unit));
  co_return out;
}

}  // namespace omvela
