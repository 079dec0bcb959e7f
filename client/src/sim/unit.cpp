/*
 * Models the units as plain data and changes them in answer to commands, with no sockets or timers
 * of its own. `apply_command` edits the shared vector and returns what the caller has to act on:
 * answers, pushes for other units tagged with their index, and flags to restart or to begin
 * linking. Linking takes two steps: ToggleLinking puts units in linking mode, and a later
 * `link_waiting_units` pairs them. Nothing here locks, so the caller must keep others off the
 * vector during a call.
 */
#include "client/src/sim/unit.hpp"

#include "client/src/lib/log.hpp"

#include <algorithm>
#include <chrono>

namespace omvela::sim {

namespace {

constexpr std::string_view kTarget = "omvela_client::sim";
constexpr Mac kNoMac{};

// Stricter than a matching `link_mac`: a unit in linking mode keeps that address but does not
// count here, so it reports no signal and is not moved to a new channel.
bool linked_receiver(const SimUnit& u) { return u.status.device_type != DeviceType::Tx && u.status.link == LinkState::Linked; }

// Whether some receiver or repeater names this transmitter as its link, whatever
// its own link state says.
bool has_followers(const std::vector<SimUnit>& units, const SimUnit& tx) {
  return std::ranges::any_of(units, [&](const SimUnit& u) {
    return u.status.device_type != DeviceType::Tx && u.link_mac == tx.mac;
  });
}

// A base of 0 means no level and stays so whatever the jitter. The sum is made in unsigned and
// capped at 55 before it is narrowed. Loss shows only at zero jitter on a weak level: base 16
// gives 16 with Medium loss at jitter 0, and 17 without loss at jitter 1.
Signal moving_level(std::uint8_t base, unsigned jitter) {
  if (base == 0) return {};
  unsigned s = base + jitter;
  return {static_cast<std::uint8_t>(std::min(s, 55u)), jitter == 0 && s < 20 ? Loss::Medium : Loss::None};
}

msg::Ready ready(const SimUnit& u) {
  msg::Ready r{u.status};
  // Commands change `u.delay`, not the copy inside the status, so it is filled in here.
  r.status.delay = u.delay;
  return r;
}

// The transmitter moves every unit that follows it to its new channel.
void move_followers(std::vector<SimUnit>& units, const SimUnit& tx, std::uint8_t channel,
                    std::vector<SimEvent>& pushes) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto& u = units[i];
    if (linked_receiver(u) && u.link_mac == tx.mac) {
      u.status.channel = channel;
      pushes.push_back({i, msg::Channel{channel}});
    }
  }
}

// Entering linking mode leaves `link_mac` alone, so a second toggle can restore the earlier state:
// a receiver that still has an address goes back to Linked, one without to NoLink.
LinkState toggle_linking(std::vector<SimUnit>& units, SimUnit& u) {
  if (u.status.link != LinkState::Linking) return u.status.link = LinkState::Linking;
  if (u.status.device_type == DeviceType::Tx)
    u.status.link = has_followers(units, u) ? LinkState::Linked : LinkState::NoLink;
  else
    u.status.link = u.link_mac != kNoMac ? LinkState::Linked : LinkState::NoLink;
  return u.status.link;
}

}  // namespace

std::vector<SimUnit> build_sim_units(std::span<const SimUnitSpec> specs,
                                     std::span<const std::optional<std::size_t>> links, std::span<const Mac> macs) {
  // `links` and `macs` may be shorter than `specs`: a missing address falls back to the
  // index-based one, a missing link to none.
  auto mac_of = [&](std::size_t k) { return k < macs.size() ? macs[k] : unit_mac(k); };
  static constexpr std::uint8_t kBattery[8] = {88, 64, 41, 77, 93, 14, 58, 35};
  static constexpr std::uint8_t kTxLevel[6] = {44, 38, 50, 16, 47, 29};
  std::vector<SimUnit> units(specs.size());
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const auto& s = specs[k];
    auto link = k < links.size() ? links[k] : std::nullopt;
    auto& u = units[k];
    u.protocol = s.protocol;
    u.hmi = s.protocol == Protocol::V1 ? Version{1, 1}
            : s.protocol == Protocol::V2_0 ? Version{2, 0}
            : s.protocol == Protocol::V2_1 ? Version{2, 1}
            : s.protocol == Protocol::V3_0 ? Version{3, 0}
                                           : Version{4, 0};
    u.mac = mac_of(k);
    u.link_mac = link ? mac_of(*link) : kNoMac;
    u.temperature = s.kind == DeviceType::Rp ? 900 : 1500;
    u.tx_level = kTxLevel[k % 6];
    u.rp_level = s.rp_level;

    auto& st = u.status;
    // A linked unit starts on its transmitter's channel, not its own: a receiver set to 149 under
    // a transmitter on 157 starts on 157.
    st.channel = link && *link < specs.size() ? specs[*link].channel : s.channel;
    st.device_type = s.kind;
    if (s.kind == DeviceType::Tx) {
      bool followed = std::ranges::any_of(links, [&](const auto& l) { return l == k; });
      st.link = followed ? LinkState::Linked : LinkState::NoLink;
    } else {
      st.link = link ? LinkState::Linked : LinkState::NoLink;
    }
    st.interface = s.interface;
    st.interface_connected = true;
    switch (s.kind) {
      case DeviceType::Tx: st.battery = {Power::of_percent(kBattery[k % 8]), false}; break;
      case DeviceType::Rx: st.battery = {Power::of_percent(kBattery[k % 8]), k % 3 == 1}; break;
      case DeviceType::Rp: st.battery = {Power::external(), false}; break;
    }
    st.mute = false;
    st.zone = Zone::EuropeUnlicensed;
    st.rx_attenuator = false;
    st.auto_reboot = false;
  }
  return units;
}

// `auto_signal` belongs to the caller, not to the unit, and only SetAutoSignal writes it. An index
// outside the set, like a command the unit is too old for, yields an empty outcome.
CommandOutcome apply_command(std::vector<SimUnit>& units, std::size_t index, const Command& command, bool& auto_signal,
                             unsigned jitter) {
  CommandOutcome out;
  if (index >= units.size()) return out;
  auto& u = units[index];
  // A unit of an older protocol does not know the command: it stays silent.
  if (command.needs() > u.protocol) return out;

  auto& st = u.status;
  bool is_tx = st.device_type == DeviceType::Tx;
  bool is_rx = st.device_type == DeviceType::Rx;
  auto answer = [&](UnitMessage m) { out.answers.push_back(std::move(m)); };
  switch (command.kind) {
    case CommandKind::GetReady: answer(ready(u)); break;
    case CommandKind::GetBattery: answer(msg::Battery{st.battery, u.temperature}); break;
    case CommandKind::GetDelay: answer(msg::Delay{u.delay}); break;
    case CommandKind::GetSignal: answer(simulated_signal(u, jitter)); break;
    case CommandKind::GetLinkMac: answer(msg::LinkMac{LinkMac{is_tx ? u.mac : u.link_mac}}); break;
    case CommandKind::GetTpc:
      // Receivers have no transmit power to report.
      if (!is_rx) answer(msg::Tpc{u.tpc});
      break;
    case CommandKind::GetMute: answer(msg::Mute{st.mute.value_or(false)}); break;
    case CommandKind::GetZone: answer(msg::Zone{st.zone.value_or(Zone::None)}); break;
    case CommandKind::GetRxAttenuator: answer(msg::RxAttenuator{st.rx_attenuator.value_or(false)}); break;
    case CommandKind::GetAutoReboot: answer(msg::AutoReboot{st.auto_reboot.value_or(false)}); break;
    case CommandKind::SetDelayActive:
      u.delay.active = command.flag;
      answer(msg::Delay{u.delay});
      break;
    case CommandKind::SetDelay:
      // Zero switches the delay off and any other number switches it on, clamped to the maximum;
      // SetDelayActive instead keeps the stored length.
      u.delay = {std::min(command.number, kMaxDelaySamples), command.number != 0};
      answer(ready(u));
      break;
    case CommandKind::SetAutoSignal:
      auto_signal = command.flag;
      answer(simulated_signal(u, jitter));
      break;
    case CommandKind::Mute:
      st.mute = command.flag;
      answer(msg::Mute{command.flag});
      break;
    case CommandKind::SetZone:
      st.zone = command.zone;
      answer(msg::Zone{command.zone});
      break;
    case CommandKind::SetChannel: {
      auto channel = static_cast<std::uint8_t>(command.number);
      st.channel = channel;
      if (is_tx) move_followers(units, u, channel, out.pushes);
      answer(msg::Channel{channel});
      break;
    }
    case CommandKind::SetTpc:
      if (!is_rx) {
        u.tpc = command.tpc;
        answer(msg::Tpc{command.tpc});
      }
      break;
    case CommandKind::SetRxAttenuator:
      st.rx_attenuator = command.flag;
      answer(msg::RxAttenuator{command.flag});
      break;
    case CommandKind::SetAutoReboot:
      st.auto_reboot = command.flag;
      answer(msg::AutoReboot{command.flag});
      break;
    case CommandKind::Identify: log::info(kTarget, "sim unit {}: *blink blink*", index); break;
    case CommandKind::Unlink:
      if (!is_tx) {
        u.link_mac = kNoMac;
        st.link = LinkState::NoLink;
      }
      answer(msg::LinkStatus{st.link});
      break;
    case CommandKind::ToggleLinking: {
      auto state = toggle_linking(units, u);
      // Set only on entering linking mode, so that leaving it does not ask for a link pass.
      out.start_linking = state == LinkState::Linking;
      log::info(kTarget, "sim unit {}: linking mode {}", index, state == LinkState::Linking);
      answer(msg::LinkStatus{state});
      break;
    }
    case CommandKind::ToggleQuenzo:
      // Flipped before the answer is built, so the status sent ahead of the restart shows the new
      // value.
      st.quenzo = !st.quenzo;
      answer(ready(u));
      out.restart = true;
      break;
    case CommandKind::Reboot:
      answer(ready(u));
      out.restart = true;
      break;
  }
  return out;
}

msg::Signal simulated_signal(const SimUnit& u, unsigned jitter) {
  // Brings any jitter down to 0..4: 998 becomes 3, so a `tx_level` of 44 reads 47. A repeater gets
  // no repeater level, and an unlinked unit keeps the empty signal.
  jitter %= 5;
  bool linked = linked_receiver(u);
  msg::Signal s;
  if (linked) {
    s.tx = moving_level(u.tx_level, jitter);
    s.rp = moving_level(u.status.device_type == DeviceType::Rx ? u.rp_level : 0, jitter);
  }
  return s;
}

unsigned clock_jitter() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch would give a negative remainder, which the cast would turn into a
  // huge number.
  if (since.count() < 0) return 0;
  return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
}

msg::Signal simulated_signal(const SimUnit& u) { return simulated_signal(u, clock_jitter()); }

std::vector<SimEvent> link_waiting_units(std::vector<SimUnit>& units) {
  std::vector<SimEvent> pushes;
  // The first transmitter in linking mode wins, by index. It stays in that mode after the pass, so
  // more units can join in a later one; its next toggle then finds followers and sets Linked.
  auto tx = std::ranges::find_if(units, [](const SimUnit& u) {
    return u.status.device_type == DeviceType::Tx && u.status.link == LinkState::Linking;
  });
  if (tx == units.end()) return pushes;
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto& u = units[i];
    if (u.status.device_type == DeviceType::Tx || u.status.link != LinkState::Linking) continue;
    u.status.link = LinkState::Linked;
    u.link_mac = tx->mac;
    u.status.channel = tx->status.channel;
    u.status.zone = tx->status.zone;
    log::info(kTarget, "sim unit {}: linked to {}", i, LinkMac{tx->mac});
    pushes.push_back({i, msg::LinkStatus{LinkState::Linked}});
  }
  return pushes;
}

}  // namespace omvela::sim
