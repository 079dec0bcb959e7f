// Feeds arbitrary unit traffic through the receive path: split into messages, decode
// each one, and check what must hold for every input.
#include "client/src/wire/codec.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace omvela;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the protocol and how many bytes arrive per read.
  const auto protocol = static_cast<Protocol>(data[0] % 5);
  const std::size_t chunk = data[0] / 5 % 16 + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  // Whatever a caller decodes on its own, decoding returns a value or an error.
  for (int p = 0; p < 5; ++p) (void)decode(stream, static_cast<Protocol>(p));
  if (stream.size() >= 5) {
    CommandFrame frame{};
    std::copy_n(stream.begin(), 5, frame.begin());
    if (auto cmd = decode_command(frame)) check(decode_command(encode(*cmd)) == *cmd);
  }

  RxBuffer buffer;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    buffer.append(stream.subspan(at, std::min(chunk, stream.size() - at)));
    for (;;) {
      auto split = split_frame(buffer, protocol);
      if (auto* frame = std::get_if<Frame>(&split)) {
        taken += frame->size;
        // The splitter waits for a whole message, so every frame decodes.
        auto message = decode(frame->bytes(), protocol);
        check(message.has_value());
        // What the unit side writes for a decoded message reads back the same.
        auto again = decode(encode(*message, protocol), protocol);
        check(again.has_value() && *again == *message);
        continue;
      }
      if (auto* rest = std::get_if<Unrecognised>(&split)) {
        check(!rest->bytes.empty() && buffer.empty());
        taken += rest->bytes.size();
      }
      break;
    }
  }
  // No byte is lost or made up on the way.
  check(taken + buffer.size() == stream.size());
  return 0;
}
