/*
 * Turns a unit message into text by visiting the variant with a set of lambdas, one per message
 * type. Ready and battery messages go through helpers, because parts of their lines depend on
 * which values are present. The stamp is computed apart from the messages, against one clock
 * origin shared by the whole process.
 */
#include "cli/src/print/event_text.hpp"

#include "client/src/lib/text.hpp"

#include <fmt/format.h>

#include <chrono>

namespace omvela::cli {
namespace {

// Merges the call operators of the lambdas into one overload set, so std::visit picks by message
// type; a message type that no lambda accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Without a kind the reading cannot be classified, so only the raw number is shown.
std::string battery_line(const msg::Battery& m, std::optional<DeviceType> kind) {
  std::string line = fmt::format("battery {}", m.battery);
  if (!m.temperature) return line;
  if (!kind) return line + fmt::format(" temperature raw {}", *m.temperature);
  return line + fmt::format(" temperature {} (raw {})", classify(*m.temperature, *kind), *m.temperature);
}

std::string status_line(const Status& s) {
  std::string line = fmt::format("status: {} ch {} {} battery {}", s.device_type, s.channel, s.link, s.battery);
  if (s.delay) line += fmt::format(" delay {}", *s.delay);
  return line;
}

}  // namespace

std::string_view on_off(bool on) { return on ? "on" : "off"; }

std::string watch_line(const UnitMessage& message, std::optional<DeviceType> kind) {
  return std::visit(
      Overloaded{
          [](const msg::Ready& m) { return status_line(m.status); },
          [&](const msg::Battery& m) { return battery_line(m, kind); },
          [](const msg::LinkStatus& m) { return fmt::format("link: {}", m.state); },
          [](const msg::Delay& m) { return fmt::format("delay {}", m.delay); },
          [](const msg::Signal& m) { return fmt::format("signal {} from TX \u00B7 {} via RP", m.tx, m.rp); },
          [](const msg::Mute& m) { return fmt::format("mute {}", on_off(m.on)); },
          [](const msg::Channel& m) { return fmt::format("channel {}", m.channel); },
          [](const msg::Zone& m) { return fmt::format("zone {}", m.zone); },
          [](const msg::LinkMac& m) { return fmt::format("link MAC {}", m.mac); },
          [](const msg::Tpc& m) { return fmt::format("TPC {}", m.value); },
          [](const msg::RxAttenuator& m) { return fmt::format("RX attenuator {}", on_off(m.on)); },
          [](const msg::InterfaceConnected& m) {
            return fmt::format("interface network {}", m.connected ? "connected" : "disconnected");
          },
          [](const msg::AutoReboot& m) { return fmt::format("auto reboot {}", on_off(m.on)); },
          [](const msg::Other& m) { return fmt::format("unknown message {}", to_hex(m.bytes)); },
      },
      message);
}

std::string elapsed_stamp() {
  // Fixed by the first call, so the first line `watch` stamps reads 0.0.
  static const auto origin = std::chrono::steady_clock::now();
  // The origin is set before this reading and the clock is steady, so the difference is never
  // negative, even when the system time is changed.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
  // Eight columns, right-aligned: 12.34 seconds gives four blanks, then "12.3s".
  return fmt::format("{:>8.1f}s", seconds);
}

}  // namespace omvela::cli
