// Receive-path throughput: a session's read loop appends what the socket gave, takes
// every complete message off the buffer and decodes it. The stream mixes what units
// send in practice: mostly battery polls and signal reports, with status records,
// settings answers and link notices in between.
#include "client/src/wire/codec.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace omvela {
namespace {

std::vector<std::uint8_t> mixed_stream(Protocol p, std::size_t messages) {
  Status rx;
  rx.channel = 157;
  rx.device_type = DeviceType::Rx;
  rx.link = LinkState::Linked;
  rx.interface = Interface::Dante;
  rx.battery = {Power::of_percent(64), true};
  if (p >= Protocol::V2_0) {
    rx.mute = false;
    rx.zone = Zone::EuropeUnlicensed;
  }
  if (p >= Protocol::V2_1) rx.rx_attenuator = false;
  if (p == Protocol::V4_0) rx.auto_reboot = true;
  rx.delay = Delay{4800, true};
  Status tx = rx;
  tx.device_type = DeviceType::Tx;
  tx.delay.reset();

  const std::optional<std::int16_t> temp = p >= Protocol::V3_0 ? std::optional<std::int16_t>(1500) : std::nullopt;
  const UnitMessage cycle[] = {
      msg::Battery{{Power::of_percent(88), false}, temp},
      msg::Signal{{44, Loss::None}, {16, Loss::Medium}},
      msg::Battery{{Power::external(), false}, temp},
      msg::Ready{rx},
      msg::Signal{{47, Loss::None}, {0, Loss::None}},
      msg::Battery{{Power::of_percent(41), true}, temp},
      msg::Channel{157},
      msg::Delay{{4800, true}},
      msg::Ready{tx},
      msg::LinkStatus{LinkState::Linked},
      msg::Tpc{5},
      msg::LinkMac{{{0x02, 0x4F, 0x4D, 0x56, 0x00, 0x01}}},
      msg::InterfaceConnected{true},
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < messages; ++i) {
    auto bytes = encode(cycle[i % std::size(cycle)], p);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Reads of a few kilobytes, as a busy connection delivers them; a message may straddle two reads.
void SplitAndDecode(benchmark::State& state) {
  const auto protocol = static_cast<Protocol>(state.range(0));
  constexpr std::size_t kMessages = 4096;
  constexpr std::size_t kRead = 1460 * 3;
  const auto stream = mixed_stream(protocol, kMessages);
  RxBuffer buffer;
  std::size_t decoded = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
      buffer.append(std::span(stream).subspan(at, std::min(kRead, stream.size() - at)));
      for (;;) {
        auto split = split_frame(buffer, protocol);
        auto* frame = std::get_if<Frame>(&split);
        if (!frame) break;
        auto message = decode(frame->bytes(), protocol);
        benchmark::DoNotOptimize(message);
        ++decoded;
      }
    }
  }
  if (decoded != kMessages * state.iterations()) state.SkipWithError("stream did not split into its messages");
  state.SetItemsProcessed(static_cast<std::int64_t>(decoded));
  state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * state.iterations()));
}
BENCHMARK(SplitAndDecode)->DenseRange(0, 4)->ArgName("protocol");

void EncodeCommand(benchmark::State& state) {
  const Command commands[] = {CommandKind::GetBattery, Command::set_delay(4800), Command::mute(true),
                              Command::set_zone(Zone::Usa), CommandKind::ToggleLinking};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(encode(commands[i++ % std::size(commands)]));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(EncodeCommand);

}  // namespace
}  // namespace omvela
