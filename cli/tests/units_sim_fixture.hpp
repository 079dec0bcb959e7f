#pragma once
// Simulated units served in the test process on loopback ports the system picks, for
// end-to-end runs of the omvela executable against them; and the frames a run sent,
// read back from its --trace lines.
#include "client/src/lib/text.hpp"
#include "client/src/sim/simulator.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace omvela::testing {

class LocalUnits {
 public:
  explicit LocalUnits(const std::vector<DeviceType>& kinds, Protocol protocol = Protocol::V4_0, bool web = false)
      : LocalUnits(loopback_specs(kinds, protocol, web), quick()) {}
  // Any set of units; throws when a socket cannot be bound.
  LocalUnits(std::vector<sim::SimUnitSpec> specs, const sim::SimOptions& options) {
    auto started = sim::Simulator::start(io_.get_executor(), std::move(specs), options);
    if (!started) throw std::runtime_error("starting the simulated units: " + to_string(started.error()));
    sim_.emplace(std::move(*started));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LocalUnits() {
    std::promise<void> stopped;
    boost::asio::post(io_, [&] {
      sim_.reset();
      stopped.set_value();
    });
    stopped.get_future().wait();
    io_.stop();
    thread_.join();
  }
  LocalUnits(const LocalUnits&) = delete;
  LocalUnits& operator=(const LocalUnits&) = delete;

  // The console's units, each on a port the system picks, with a module web server when asked.
  static std::vector<sim::SimUnitSpec> loopback_specs(const std::vector<DeviceType>& kinds, Protocol protocol,
                                                      bool web) {
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    auto specs = sim::console_unit_specs(loopback, 0, kinds, protocol).value();
    for (auto& spec : specs) {
      spec.address.port(0);
      if (web) spec.web = boost::asio::ip::tcp::endpoint(loopback, 0);
    }
    return specs;
  }
  // Linking and restarts without the units' own pauses.
  static sim::SimOptions quick() {
    sim::SimOptions options;
    options.link_delay = std::chrono::milliseconds(50);
    options.restart_delay = std::chrono::milliseconds(50);
    return options;
  }

  std::string addr(std::size_t unit) const { return endpoint_text(sim_->units().at(unit).address); }
  std::string web_port(std::size_t unit) const { return std::to_string(sim_->units().at(unit).web->port()); }

 private:
  boost::asio::io_context io_;
  std::optional<sim::Simulator> sim_;
  std::thread thread_;
};

// The hex of every frame a run with --trace wrote to a unit, in order.
inline std::vector<std::string> frames_sent(const std::string& err) {
  std::vector<std::string> frames;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" -> ");
    if (line.find("omvela::wire") != std::string::npos && at != std::string::npos) frames.push_back(line.substr(at + 4));
  }
  return frames;
}

}  // namespace omvela::testing
