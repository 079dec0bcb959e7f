/*
 * Builds two kinds of text: the block for a single unit and the tree of linked units. A block
 * grows line by line in one string through put and line, while small helpers supply the parts that
 * depend on the unit's kind; the power and signal lines appear only when their values are known.
 * The tree goes over the reports twice, first for transmitters and the units linked to them, then
 * for the receivers and repeaters left over. Link MACs are what ties a member to its transmitter.
 */
#include "cli/src/print/status_text.hpp"

#include "client/src/lib/text.hpp"
#include "cli/src/print/event_text.hpp"
#include "cli/src/print/output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <vector>

namespace omvela::cli {
namespace {

constexpr std::string_view kDot = " \u00B7 ";

bool is_zero(const LinkMac& mac) {
  return std::all_of(mac.bytes.begin(), mac.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A unit's link MAC when it names a transmitter: known and not all zero.
const LinkMac* known_link(const UnitState& state) {
  // The pointer refers into the state passed in and must not outlive it. Null stands for both a
  // missing and an all-zero MAC.
  return state.link_mac && !is_zero(*state.link_mac) ? &*state.link_mac : nullptr;
}

// True also proves that a status is present, which callers rely on before they dereference it.
bool is_member_kind(const UnitState& state) {
  return state.status && state.status->device_type != DeviceType::Tx;
}

// Names come from the unit's Wi-Fi module: escaped so they cannot drive the terminal.
std::string quoted_name(const std::optional<std::string>& name, std::string_view gap) {
  // The gap belongs to the result, so a missing or empty name leaves no stray blanks in the line.
  if (!name || name->empty()) return {};
  return fmt::format("{}\"{}\"", gap, escape_controls(*name));
}

// Appends text as it stands and whole numbers in decimal.
void put_one(std::string& out, std::string_view text) { out += text; }
template <class Int>
  requires std::is_integral_v<Int>
void put_one(std::string& out, Int number) {
  // The cast leaves just two wide types to format, and a one-byte integer prints as a number: a
  // std::uint8_t of 7 gives "7", not a control character.
  out += fmt::format_int(static_cast<std::conditional_t<std::is_signed_v<Int>, long long, unsigned long long>>(number))
             .str();
}
// The fold runs left to right, so parts land in argument order. A part must convert to a string
// view or be an integer; anything else fails to compile.
template <class... Parts>
void put(std::string& out, const Parts&... parts) {
  (put_one(out, parts), ...);
}

// One line of a status block: the label, padded to the value column, then the value.
constexpr std::size_t kValueColumn = 13;
template <class... Parts>
void line(std::string& out, std::string_view label, const Parts&... parts) {
  out += "    ";
  out += label;
  // The test keeps the unsigned subtraction from wrapping on a long label. "link" gets nine
  // blanks, so with the indent its value starts after 17 characters.
  if (label.size() < kValueColumn) out.append(kValueColumn - label.size(), ' ');
  put(out, parts...);
  out += '\n';
}

// A transmitter shows its own MAC as reported, even all zero; other kinds name their transmitter
// only when known_link accepts the MAC.
std::string link_text(const Status& s, const UnitState& state) {
  if (s.device_type == DeviceType::Tx && state.link_mac) {
    return fmt::format("{}{}own MAC {}", s.link, kDot, *state.link_mac);
  }
  if (s.device_type != DeviceType::Tx) {
    if (const LinkMac* mac = known_link(state)) return fmt::format("{}{}to TX {}", s.link, kDot, *mac);
  }
  return to_string(s.link);
}

// A transmitter's line ends after the mute state. For other kinds the delay is taken from the unit
// state, not from the status.
std::string audio_text(const Status& s, const UnitState& state) {
  std::string text = fmt::format("mute {}", s.mute ? on_off(*s.mute) : "n/a");
  if (s.device_type == DeviceType::Tx) return text;
  if (state.delay) text += fmt::format("{}delay {}", kDot, *state.delay);
  if (s.rx_attenuator) text += fmt::format("{}RX attenuator {}", kDot, on_off(*s.rx_attenuator));
  return text;
}

// Where a receiver or repeater that is under no listed transmitter stands.
std::string unlisted_link_text(const UnitState& state) {
  // Reads the status unchecked: the caller must have made sure there is one, as the tree does
  // through is_member_kind.
  if (state.status->link == LinkState::Linking) return "in linking mode";
  const LinkMac* mac = state.status->link == LinkState::Linked ? known_link(state) : nullptr;
  return mac ? fmt::format("linked to a TX not listed here ({})", *mac) : std::string("not linked");
}

}  // namespace

std::string kind_text(const UnitState& state) {
  return state.status ? to_string(state.status->device_type) : "??";
}

std::string unit_label(const UnitReport& report) {
  return fmt::format("{} {}{}", kind_text(report.state), endpoint_text(report.addr), quoted_name(report.name, " "));
}

std::string unit_status_text(const boost::asio::ip::tcp::endpoint& addr, const std::optional<std::string>& name,
                             Version hmi, Version omvela, Protocol protocol, const UnitState& state) {
  // Built by appending, not formatting: `status` writes one block per unit, and these
  // are most of what it computes besides the exchanges themselves.
  std::string out;
  // Spares reallocations while appending; it is no limit, and a longer block still grows.
  out.reserve(640);
  put(out, kind_text(state), "  ", endpoint_text(addr), quoted_name(name, "  "), "\n");
  line(out, "firmware", "HMI ", to_string(hmi), kDot, "OMVELA ", to_string(omvela), " (protocol ", to_string(protocol), ")");
  // Everything below reads the status, so a unit without one ends here, still with the closing
  // empty line.
  if (!state.status) {
    out += "    (no status)\n\n";
    return out;
  }
  const Status& s = *state.status;
  line(out, "link", link_text(s, state));
  if (s.zone) {
    line(out, "channel", s.channel, kDot, "zone ", to_string(*s.zone));
  } else {
    line(out, "channel", s.channel);
  }
  if (state.tpc) line(out, "power (TPC)", *state.tpc);
  // Stays empty unless the interface is Dante, so other interfaces get no network note.
  std::string_view connected;
  if (s.interface == Interface::Dante) connected = s.interface_connected ? " (network connected)" : " (network NOT connected)";
  line(out, "interface", to_string(s.interface), connected);
  if (state.temperature) {
    line(out, "battery", to_string(s.battery), kDot, "temperature ", to_string(classify(*state.temperature, s.device_type)),
         " (raw ", *state.temperature, ")");
  } else {
    line(out, "battery", to_string(s.battery));
  }
  line(out, "audio", audio_text(s, state));
  if (s.auto_reboot) {
    line(out, "options", "Quenzo ", on_off(s.quenzo), kDot, "auto reboot ", on_off(*s.auto_reboot));
  } else {
    line(out, "options", "Quenzo ", on_off(s.quenzo));
  }
  if (state.signal) line(out, "signal", to_string(state.signal->tx), " from TX", kDot, to_string(state.signal->rp), " via RP");
  out += "\n";
  return out;
}

void print_unit_status(const boost::asio::ip::tcp::endpoint& addr, const std::optional<std::string>& name,
                       Version hmi, Version omvela, Protocol protocol, const UnitState& state) {
  write_stdout(unit_status_text(addr, name, hmi, omvela, protocol, state));
}

// With a TX of MAC A, an RX linked to A and an RP linked to B, the RX goes under the TX and the RP
// follows at the end as linked to a TX not listed here (B).
std::string system_tree_text(std::span<const UnitReport> reports) {
  std::string out = "System\n";
  // Indexed like the reports: the first pass marks units printed under a transmitter, and the
  // second leaves those out.
  std::vector<bool> shown(reports.size(), false);
  for (const UnitReport& tx : reports) {
    const auto& ts = tx.state.status;
    if (!ts || ts->device_type != DeviceType::Tx) continue;
    fmt::format_to(std::back_inserter(out), "  {}{}channel {}{}\n", unit_label(tx), kDot, ts->channel,
                   ts->link == LinkState::Linking ? " [linking mode]" : "");
    const LinkMac* own = known_link(tx.state);
    // Without a usable MAC nothing can be matched, so units that report all zeros are not paired
    // with each other.
    if (!own) continue;
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const UnitState& st = reports[i].state;
      // The kind test comes first because it guards the status dereference after it.
      if (is_member_kind(st) && st.status->link == LinkState::Linked && st.link_mac && *st.link_mac == *own) {
        members.push_back(i);
      }
    }
    // Members are gathered before printing because the branch sign depends on whether another
    // follows: of three, the first two get the tee and the last the corner.
    for (std::size_t k = 0; k < members.size(); ++k) {
      const UnitReport& m = reports[members[k]];
      shown[members[k]] = true;
      std::string signal = m.state.signal ? fmt::format("{}signal {}", kDot, m.state.signal->tx) : "";
      fmt::format_to(std::back_inserter(out), "     {} {}{}\n", k + 1 < members.size() ? "\u251C" : "\u2514",
                     unit_label(m), signal);
    }
  }
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const UnitState& st = reports[i].state;
    // Transmitters were handled above, and units without a status are not listed in the tree at
    // all.
    if (shown[i] || !is_member_kind(st)) continue;
    fmt::format_to(std::back_inserter(out), "  {}: {}\n", unit_label(reports[i]), unlisted_link_text(st));
  }
  out += "\n";
  return out;
}

void print_system_tree(std::span<const UnitReport> reports) { write_stdout(system_tree_text(reports)); }

}  // namespace omvela::cli
