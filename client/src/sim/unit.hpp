#pragma once
// A simulated unit's state and what it does with each command, as pure functions
// over the list of units: the servers (sim/server.hpp) hold the lock, publish what
// these return and write the answers.
#include "client/src/model/model.hpp"
#include "client/src/sim/spec.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace omvela::sim {

struct SimUnit {
  Delay delay;
  Status status;  // its own delay stays absent: the delay lives above
  Version hmi;
  Version radio{1, 6};
  Mac mac{};
  Mac link_mac{};
  std::int16_t temperature = 1500;
  Protocol protocol = Protocol::V4_0;
  std::int8_t tpc = 5;
  std::uint8_t tx_level = 0;
  std::uint8_t rp_level = 0;
};

// A message a unit sends on its own, to every connection of unit `index`.
struct SimEvent {
  std::size_t index;
  UnitMessage message;
};

// The largest delay a unit stores: 3 s at 48 kHz.
inline constexpr std::uint32_t kMaxDelaySamples = 144'000;

// The units' records at the start. `macs` holds each unit's radio address; left
// empty, each unit's address follows its index.
std::vector<SimUnit> build_sim_units(std::span<const SimUnitSpec> specs,
                                     std::span<const std::optional<std::size_t>> links, std::span<const Mac> macs = {});

struct CommandOutcome {
  std::vector<UnitMessage> answers;  // written in order on the asking connection
  bool restart = false;              // the connection ends after the answers
  bool start_linking = false;        // the unit entered linking mode: run a link pass soon
  std::vector<SimEvent> pushes;      // for the other connections of other units
};

// Applies one command to unit `index`. `auto_signal` is the asking connection's flag;
// `jitter` is the sub-second milliseconds the signal levels move with.
CommandOutcome apply_command(std::vector<SimUnit>& units, std::size_t index, const Command& command, bool& auto_signal,
                             unsigned jitter);

// The unit's radio levels: a linked receiver or repeater moves within its base
// level and 4 above, with the jitter (the milliseconds of the current second).
msg::Signal simulated_signal(const SimUnit& unit, unsigned jitter);
// The same with the milliseconds read from the system clock.
msg::Signal simulated_signal(const SimUnit& unit);
unsigned clock_jitter();

// Links every receiver and repeater in linking mode to the first transmitter in
// linking mode, if there is one; returns the link notices to publish.
std::vector<SimEvent> link_waiting_units(std::vector<SimUnit>& units);

}  // namespace omvela::sim
