/*
 * Brings up a set of simulated units in two passes and hands back the object that keeps them
 * running. The first pass opens each unit's control listener and fixes its addresses; from these
 * the shared unit list, event channel and power switches are built. The second pass binds the
 * optional discovery and web sockets and spawns the serving tasks. Position in `specs` ties it
 * together: listeners, unit infos, the unit list and the power switches share the same index.
 */
#include "client/src/sim/simulator.hpp"

#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/sim/server.hpp"
#include "client/src/simweb/module.hpp"

#include <boost/asio.hpp>
#include <fmt/format.h>

namespace omvela::sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Each step runs only while `ec` is clear, so the error returned is that of the first step that
// failed, and the acceptor's destructor closes the socket. reuse_address has to be set before bind
// to have an effect on it.
Result<tcp::acceptor> listen_on(const asio::any_io_executor& executor, const tcp::endpoint& at) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  ec = open_socket(acceptor, at.protocol());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(Error::io(ec));
  return acceptor;
}

Result<udp::socket> bind_udp(const asio::any_io_executor& executor, const udp::endpoint& at) {
  udp::socket socket(executor);
  boost::system::error_code ec;
  ec = open_socket(socket, at.protocol());
  if (!ec) socket.set_option(udp::socket::reuse_address(true), ec);
  // Without this option the system refuses to send to a broadcast address.
  if (!ec) socket.set_option(udp::socket::broadcast(true), ec);
  if (!ec) socket.bind(at, ec);
  if (ec) return fail(Error::io(ec));
  return socket;
}

}  // namespace

std::string module_ap_name(DeviceType kind, const Mac& module) {
  // With port-based addresses the four digits are the port in hex: 8080 is 0x1F90, so the name
  // ends in 1F90.
  return fmt::format("OMVELA-{}-{:02X}{:02X}", kind, module[4], module[5]);
}

Result<Simulator> Simulator::start(const asio::any_io_executor& executor, std::vector<SimUnitSpec> specs,
                                   const SimOptions& options) {
  // On an early return `sim` is dropped, which stops the tasks already started.
  Simulator sim;
  // Every control listener first: a unit whose addresses follow its port takes them
  // from the port it got, and the records need them all (a receiver holds its
  // transmitter's address).
  std::vector<tcp::acceptor> listeners;
  for (std::size_t n = 0; n < specs.size(); ++n) {
    auto listener = listen_on(executor, specs[n].address);
    if (!listener) return fail(listener.error());
    boost::system::error_code ec;
    // Asks the socket rather than the spec, because a spec with port 0 only learns its port from
    // the bind.
    SimUnitInfo info{.address = listener->local_endpoint(ec),
                     .discovery = std::nullopt,
                     .web = std::nullopt,
                     .mac = unit_mac(n),
                     .module_mac = module_mac(n),
                     .kind = specs[n].kind};
    if (ec) return fail(Error::io(ec));
    if (specs[n].macs == SimMacs::Port) {
      info.mac = port_unit_mac(info.address.port());
      info.module_mac = port_module_mac(info.address.port());
    }
    listeners.push_back(std::move(*listener));
    sim.units_.push_back(std::move(info));
  }
  std::vector<Mac> macs;
  for (const auto& info : sim.units_) macs.push_back(info.mac);
  auto list = std::make_shared<UnitList>(build_sim_units(specs, start_links(specs), macs));
  auto events = async::make_broadcast<SimEvent>(executor, kEventCapacity);
  auto power = std::make_shared<PowerSwitches>(specs.size());

  for (std::size_t n = 0; n < specs.size(); ++n) {
    const auto& spec = specs[n];
    // `units_` has its final size by now, so this reference stays valid while the discovery and
    // web endpoints are filled in.
    auto& info = sim.units_[n];
    boost::system::error_code ec;
    if (spec.discovery) {
      auto socket = bind_udp(executor, *spec.discovery);
      if (!socket) return fail(socket.error());
      info.discovery = socket->local_endpoint(ec);
      if (ec) return fail(Error::io(ec));
      // The lambda holds references to this pass's locals, so `spawn` has to call it before
      // returning; the coroutine itself takes the socket by value.
      sim.tasks_.spawn(executor, [&](auto) {
        return answer_discovery(std::move(*socket), info.module_mac, options.accept_backoff);
      });
    }
    if (spec.web) {
      auto web = listen_on(executor, *spec.web);
      if (!web) return fail(web.error());
      info.web = web->local_endpoint(ec);
      if (ec) return fail(Error::io(ec));
      SimModule module(spec.name, module_ap_name(spec.kind, info.module_mac));
      // Takes its own share of `power` and a copy of `n`, since the web task can outlive this
      // loop.
      UnitPower switch_unit = [power, n](bool on) { power->set(n, on); };
      sim.tasks_.spawn(executor, [&](auto) {
        return accept_module_connections(std::move(*web), std::move(module), options.web, std::move(switch_unit));
      });
    }
    sim.tasks_.spawn(executor, [&](auto) {
      return accept_unit_connections(std::move(listeners[n]), n, list, events, options, power);
    });
    // The module's address too, so that the console's `name` and `wifi` (--http-port)
    // can reach a demo unit's module.
    log::info("omvela_client::sim", "simulated {} on {} (protocol {}){}", spec.kind, endpoint_text(info.address),
              spec.protocol, info.web ? ", Wi-Fi module on " + endpoint_text(*info.web) : std::string());
  }
  return sim;
}

asio::awaitable<Result<Simulator>> Simulator::start(std::vector<SimUnitSpec> specs, SimOptions options) {
  co_return start(co_await asio::this_coro::executor, std::move(specs), options);
}

}  // namespace omvela::sim
