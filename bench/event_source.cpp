// event-source: simulated units on 127.0.0.1 whose receivers report their signal by
// themselves at a set interval, for measuring what the app and its page do with a
// steady stream of "unit" events. The units form one lane for each channel the units'
// region allows: a transmitter first, then receivers linked to it, every tenth of them
// a repeater, heard also by the receiver before it. So no two transmitters share a
// channel, as in a system that works.
//
// The default interval is 1001 ms, not 1000: a unit's reported levels move with the
// milliseconds of the second it reports in, so at a whole second every report would
// repeat the last one, while one millisecond more moves the levels at every report.
//
// Usage: event-source UNITS [INTERVAL_MS]
// Prints "KIND ADDRESS" for each unit, then "ready", and serves until its standard
// input ends or it is interrupted.
#include "client/src/lib/file_limit.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/sim/simulator.hpp"
#include "client/src/sim/spec.hpp"

#include <boost/asio.hpp>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <set>
#include <string_view>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using namespace omvela;

// The channels the simulated units' region allows.
constexpr std::array<std::uint8_t, 5> kChannels = {149, 153, 157, 161, 165};

std::vector<sim::SimUnitSpec> show_specs(std::size_t units) {
  const std::size_t lane = (units + kChannels.size() - 1) / kChannels.size();
  std::vector<sim::SimUnitSpec> specs;
  for (std::size_t i = 0; i < units; ++i) {
    const std::size_t tx = i - i % lane;
    const std::size_t place = i - tx;
    sim::SimUnitSpec s;
    s.address = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0);
    s.kind = place == 0 ? DeviceType::Tx : place % 10 == 9 ? DeviceType::Rp : DeviceType::Rx;
    s.link = place == 0 ? sim::SimLink::unlinked() : sim::SimLink::to(tx);
    s.channel = kChannels[tx / lane];
    s.rp_level = place % 10 == 8 ? 41 : 0;
    specs.push_back(std::move(s));
  }
  return specs;
}

std::optional<long> number(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Ends the run when the reader of our output goes away: its end of our standard input closes.
asio::awaitable<void> until_input_ends(asio::posix::stream_descriptor input) {
  std::array<char, 256> buffer{};
  for (;;) {
    auto [ec, got] = co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto units = argc > 1 ? number(argv[1]) : std::nullopt;
  const auto interval = argc > 2 ? number(argv[2]) : std::optional<long>(1001);
  if (!units || *units < 1 || !interval || *interval < 1 || argc > 3) {
    std::fputs("usage: event-source UNITS [INTERVAL_MS]\n", stderr);
    return 2;
  }
  auto specs = show_specs(static_cast<std::size_t>(*units));
  // A unit's radio address has one byte for its place, so places 256 apart share one:
  // receivers may, but two transmitters would merge their lanes on the page.
  std::set<sim::Mac> transmitters;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].kind == DeviceType::Tx && !transmitters.insert(sim::unit_mac(i)).second) {
      fmt::print(stderr, "event-source: with {} units two transmitters share a radio address\n", *units);
      return 2;
    }
  }
  omvela::file_limit::raise_soft_limit();

  asio::io_context io;
  sim::SimOptions options;
  options.signal_interval = std::chrono::milliseconds(*interval);
  auto sim = sim::Simulator::start(io.get_executor(), std::move(specs), options);
  if (!sim) {
    fmt::print(stderr, "event-source: {}\n", to_string(sim.error()));
    return 1;
  }
  std::string out;
  for (const auto& unit : sim->units()) out += fmt::format("{} {}\n", to_string(unit.kind), endpoint_text(unit.address));
  out += "ready\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);

  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](auto, int) { io.stop(); });
  asio::co_spawn(io, until_input_ends(asio::posix::stream_descriptor(io, ::dup(STDIN_FILENO))),
                 [&](std::exception_ptr) { io.stop(); });
  io.run();
  return 0;
}
