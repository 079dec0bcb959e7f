#pragma once
// A running set of simulated units: one control listener per unit on its own port,
// and on request a discovery responder and a simulated Wi-Fi module web server, which
// also carries its unit's power switch (sim/power.hpp).
// Dropping the Simulator stops its listeners; connections already open run on
// until their peer closes them.
#include "client/src/lib/async/task_group.hpp"
#include "client/src/lib/error.hpp"
#include "client/src/sim/spec.hpp"
#include "client/src/simweb/server.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace omvela::sim {

struct SimOptions {
  std::chrono::milliseconds signal_interval{1000};  // automatic signal reports
  std::chrono::milliseconds restart_delay{100};     // from a restart's answer to the close
  std::chrono::milliseconds link_delay{300};        // from entering linking mode to the link pass
  std::chrono::milliseconds accept_backoff{100};    // pause after a failed accept or receive
  SimWebOptions web;
};

struct SimUnitInfo {
  boost::asio::ip::tcp::endpoint address;
  std::optional<boost::asio::ip::udp::endpoint> discovery;
  std::optional<boost::asio::ip::tcp::endpoint> web;
  Mac mac{};
  Mac module_mac{};
  DeviceType kind = DeviceType::Tx;
};

class Simulator {
 public:
  // Binds every unit's sockets in order and starts serving. The first socket that
  // cannot be bound ends the start with its error, and what was started is stopped.
  static Result<Simulator> start(const boost::asio::any_io_executor& executor, std::vector<SimUnitSpec> specs,
                                 const SimOptions& options = {});
  // The same on the calling task's executor.
  static boost::asio::awaitable<Result<Simulator>> start(std::vector<SimUnitSpec> specs, SimOptions options = {});

  const std::vector<SimUnitInfo>& units() const { return units_; }

 private:
  Simulator() = default;
  std::vector<SimUnitInfo> units_;
  async::TaskGroup tasks_;
};

// The access-point name of a unit's module, from the last two bytes of the module's
// address: "OMVELA-TX-0001" for the demo's transmitter of index 0.
std::string module_ap_name(DeviceType kind, const Mac& module);

}  // namespace omvela::sim
