#pragma once
// The ids of a unit's control connection: the handshake bytes, the message ids, and
// the one table of message lengths that both frame splitting and decoding read.
#include "client/src/model/model.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace omvela {

// The handshake: the system sends 79 and four zero bytes; the unit answers 7A, its
// HMI firmware major and minor, then its radio firmware major and minor.
inline constexpr std::uint8_t kVersionRequest = 0x79;
inline constexpr std::uint8_t kVersionReply = 0x7A;
inline constexpr std::size_t kVersionReplySize = 5;

// The first byte of each message a unit sends.
namespace msg_id {
inline constexpr std::uint8_t Status = 0x01;
inline constexpr std::uint8_t Battery = 0x03;
inline constexpr std::uint8_t LinkState = 0x09;
inline constexpr std::uint8_t Delay = 0x12;
inline constexpr std::uint8_t Signal = 0x18;
inline constexpr std::uint8_t Mute = 0x1C;
inline constexpr std::uint8_t Channel = 0x2D;
// SetZone's own opcode: taken as its answer besides Zone, though no message has it.
inline constexpr std::uint8_t SetZoneEcho = 0x2F;
inline constexpr std::uint8_t Zone = 0x30;
inline constexpr std::uint8_t LinkMac = 0x3D;
inline constexpr std::uint8_t Unnamed = 0x3F;  // has a length, carries nothing the system reads
inline constexpr std::uint8_t Tpc = 0x53;
inline constexpr std::uint8_t RxAttenuator = 0x6D;
inline constexpr std::uint8_t InterfaceConnected = 0x8D;
inline constexpr std::uint8_t AutoReboot = 0x9C;
}  // namespace msg_id

// One message other than the status record (whose length its flags decide).
struct MessageLength {
  std::uint8_t id = 0;
  std::uint8_t length = 0;
  // The first protocol whose units send it; below, the id is unrecognised.
  Protocol since = Protocol::V1;
  // From 3.0 the battery message carries the unit's temperature too.
  std::uint8_t length_from_v3 = 0;  // 0: the same length
  // Whether decoding reads fields from it; otherwise it decodes as Other.
  bool decoded = true;
};

inline constexpr std::array<MessageLength, 13> kMessageLengths{{
    {msg_id::Battery, 2, Protocol::V1, 4},
    {msg_id::LinkState, 2},
    {msg_id::Delay, 5},
    {msg_id::Signal, 3},
    {msg_id::Mute, 2, Protocol::V2_0},
    {msg_id::Channel, 2},
    {msg_id::Zone, 2, Protocol::V2_0},
    {msg_id::LinkMac, 7},
    {msg_id::Unnamed, 3, Protocol::V1, 0, false},
    {msg_id::Tpc, 2},
    {msg_id::RxAttenuator, 2, Protocol::V2_1},
    {msg_id::InterfaceConnected, 2},
    {msg_id::AutoReboot, 2, Protocol::V4_0},
}};

// The table's entry for an id, whatever the protocol.
constexpr const MessageLength* find_message(std::uint8_t id) {
  for (const MessageLength& m : kMessageLengths)
    if (m.id == id) return &m;
  return nullptr;
}

// The entry's length under a protocol (the battery message grows from 3.0 on).
constexpr std::size_t length_under(const MessageLength& m, Protocol p) {
  return m.length_from_v3 != 0 && p >= Protocol::V3_0 ? m.length_from_v3 : m.length;
}

// The length a unit of this protocol sends the message with; nothing when the id is
// no message under the protocol. The status record (01) is not in the table.
constexpr std::optional<std::size_t> message_length(std::uint8_t id, Protocol p) {
  const MessageLength* m = find_message(id);
  if (!m || p < m->since) return std::nullopt;
  return length_under(*m, p);
}

}  // namespace omvela
