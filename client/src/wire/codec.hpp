#pragma once
// The bytes of a unit's control connection. Commands to a unit are always 5 bytes;
// messages from a unit have no framing but their first byte, whose length depends on
// the id and the unit's protocol. Pure functions, safe from any thread; no input
// makes them fail other than by returning an error value.
#include "client/src/lib/error.hpp"
#include "client/src/model/model.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace omvela {

using CommandFrame = std::array<std::uint8_t, 5>;

// The 5 bytes of a command: opcode, then the argument, unused bytes zero.
CommandFrame encode(const Command& cmd);

// The unit's side of encode: the command a frame carries, or nothing when the frame
// matches no command (unknown opcode, or 95 with a byte 1 other than 01 and 02).
std::optional<Command> decode_command(const CommandFrame& frame);

// The longest message a unit sends: a status record with its delay word.
inline constexpr std::size_t kMaxFrame = 9;

// The bytes received from a unit that are not yet split into messages. Consumed
// bytes are only skipped over and moved out of the way when new bytes arrive, so
// taking many small messages off a large read costs no copying per message.
class RxBuffer {
 public:
  void append(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> bytes() const { return {data_.data() + head_, data_.size() - head_}; }
  std::size_t size() const { return data_.size() - head_; }
  bool empty() const { return size() == 0; }
  void consume(std::size_t n);
  void clear();

 private:
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;
};

// One complete message, copied out of the receive buffer (no allocation).
struct Frame {
  std::array<std::uint8_t, kMaxFrame> data{};
  std::uint8_t size = 0;
  std::span<const std::uint8_t> bytes() const { return {data.data(), size}; }
  bool operator==(const Frame& o) const { return std::ranges::equal(bytes(), o.bytes()); }
};
// Bytes that start with an id the protocol does not know: everything that was in the
// buffer, since nothing marks where the next message would begin.
struct Unrecognised {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Unrecognised&) const = default;
};
struct NeedMore {
  bool operator==(const NeedMore&) const = default;
};
using FrameSplit = std::variant<Frame, Unrecognised, NeedMore>;

// Takes one complete message off the front of the buffer. Call again after every
// Frame; NeedMore leaves the buffer untouched, Unrecognised leaves it empty.
FrameSplit split_frame(RxBuffer& buffer, Protocol protocol);

// One message (id byte first) as a UnitMessage; ids outside the codec's table give
// Other. Bytes past a message's length are ignored.
std::expected<UnitMessage, FrameError> decode(std::span<const std::uint8_t> message, Protocol protocol);
std::expected<Status, FrameError> decode_status(std::span<const std::uint8_t> message, Protocol protocol);

// The unit's side: what a unit of this protocol sends for the status or message.
// Settings the protocol does not carry are left out.
std::vector<std::uint8_t> encode_status(const Status& status, Protocol protocol);
std::vector<std::uint8_t> encode(const UnitMessage& message, Protocol protocol);

}  // namespace omvela
