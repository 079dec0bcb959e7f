/*
 * Translates between the model's types and the bytes of a unit's control connection, in both
 * directions. Received bytes collect in an RxBuffer, split_frame takes one message off its front,
 * and decode turns that into a UnitMessage; the encode functions go the other way. Splitting and
 * decoding must use the same protocol, since it decides message lengths and the status layout. The
 * small helpers come in pairs, such as battery_of and battery_byte, so a layout change on one side
 * needs the same change on the other.
 */
#include "client/src/wire/codec.hpp"

#include "client/src/wire/ids.hpp"

#include <algorithm>

namespace omvela {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Merges several lambdas into one object whose call operators overload each other, so std::visit
// can choose by message type. A message type that no lambda accepts is a compile error.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

constexpr std::uint8_t bit(bool on, int n) { return on ? static_cast<std::uint8_t>(1u << n) : 0; }

// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. Each byte is widened before its
// shift, because shifting a plain int by 24 could reach the sign bit. The caller must make sure
// four bytes are there.
std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_le32(std::uint32_t v, std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  store_le32(v, b);
  out.insert(out.end(), b, b + 4);
}

// A linked receiver or repeater (link code 2, transmitter bit clear) appends its delay.
constexpr bool carries_delay(std::uint8_t flags) { return (flags & 0x07) == 0x02; }

// Ranges from 4 bytes (V1 without delay) to 9 (later protocols with delay), which is kMaxFrame.
std::size_t status_length(std::uint8_t flags, Protocol p) {
  return (p == Protocol::V1 ? 4 : 5) + (carries_delay(flags) ? 4 : 0);
}

LinkState link_of(std::uint8_t b) {
  // Codes 0 and 1 both mean no link; link_code writes 1 for it, so a 0 does not survive a round
  // trip.
  switch (b & 0x03) {
    case 2: return LinkState::Linked;
    case 3: return LinkState::Linking;
    default: return LinkState::NoLink;
  }
}

std::uint8_t link_code(LinkState s) {
  switch (s) {
    case LinkState::Linked: return 2;
    case LinkState::Linking: return 3;
    case LinkState::NoLink: break;
  }
  return 1;
}

Battery battery_of(std::uint8_t b) {
  // The low seven bits are the level and the top bit is charging: 0xD0 is 80 percent and charging.
  // 101 stands for external power, and 102 to 127 are unknown.
  const std::uint8_t level = b & 0x7F;
  const bool charging = (b & 0x80) != 0;
  if (level <= 100) return {Power::of_percent(level), charging};
  // A unit on external power sets the charging bit as well; it is not charging a battery.
  if (level == 101) return {Power::external(), false};
  return {Power::unknown(), charging};
}

std::uint8_t battery_byte(const Battery& b) {
  // Used for an unknown level: the first value above the external power code, which battery_of
  // reads back as unknown.
  std::uint8_t level = 102;
  switch (b.level.kind) {
    // The cap keeps a percentage above 100 from being read as external power or from spilling into
    // the charging bit.
    case Power::Kind::Percent: level = std::min<std::uint8_t>(b.level.percent, 100); break;
    case Power::Kind::ExternalPower: level = 101; break;
    case Power::Kind::Unknown: break;
  }
  return static_cast<std::uint8_t>(bit(b.charging, 7) | level);
}

// The top bit is the active flag and the other 31 are the sample count: 0x80000064 is 100 samples,
// active. The mask in delay_word stops a large count from setting that flag.
Delay delay_of(std::uint32_t word) { return {word & 0x7FFFFFFFu, (word >> 31) != 0}; }
std::uint32_t delay_word(const Delay& d) { return (d.samples & 0x7FFFFFFFu) | (d.active ? 0x80000000u : 0u); }

Signal signal_of(std::uint8_t b) {
  // Levels run from 0 to 55. 56 counts as 55, and 57 to 63 count as 0.
  std::uint8_t level = b & 0x3F;
  if (level == 56) level = 55;
  else if (level > 56) level = 0;
  const bool b7 = (b & 0x80) != 0, b6 = (b & 0x40) != 0;
  // Just one of the two top bits has to be set to report a loss; both together read as None, like
  // neither. For example 0xB8 gives level 55 with Medium loss.
  const Loss loss = b7 && !b6 ? Loss::Medium : b6 && !b7 ? Loss::High : Loss::None;
  return {level, loss};
}

std::uint8_t signal_byte(const Signal& s) {
  const std::uint8_t loss = s.loss == Loss::Medium ? 0x80 : s.loss == Loss::High ? 0x40 : 0x00;
  return static_cast<std::uint8_t>(std::min<std::uint8_t>(s.level, 55) | loss);
}

std::unexpected<FrameError> too_short(std::size_t needed, std::size_t got) {
  return std::unexpected(FrameError::too_short(needed, got));
}

}  // namespace

CommandFrame encode(const Command& cmd) {
  // The frame starts zeroed, so the bytes a command does not use stay zero. A bool passed to `op`
  // becomes 0 or 1.
  CommandFrame f{};
  auto op = [&](std::uint8_t opcode, std::uint8_t arg = 0) {
    f[0] = opcode;
    f[1] = arg;
    return f;
  };
  switch (cmd.kind) {
    case CommandKind::GetReady: return op(0x00);
    case CommandKind::GetBattery: return op(0x02);
    case CommandKind::GetDelay: return op(0x10);
    case CommandKind::GetSignal: return op(0x16);
    case CommandKind::GetLinkMac: return op(0x3B);
    case CommandKind::GetTpc: return op(0x51);
    case CommandKind::GetMute: return op(0x19);
    case CommandKind::GetZone: return op(0x2E);
    case CommandKind::GetRxAttenuator: return op(0x6B);
    case CommandKind::GetAutoReboot: return op(0x9A);
    case CommandKind::SetDelayActive: return op(0x0E, cmd.flag);
    case CommandKind::SetDelay:
      // The delay is the one argument that fills all four remaining bytes, lowest first: 256
      // becomes 11 00 01 00 00.
      f[0] = 0x11;
      store_le32(cmd.number, f.data() + 1);
      return f;
    case CommandKind::SetAutoSignal: return op(0x17, cmd.flag);
    // Mute carries its value in the opcode.
    case CommandKind::Mute: return op(cmd.flag ? 0x1A : 0x1B);
    case CommandKind::SetZone: return op(0x2F, cmd.zone.code());
    // Only the low byte of the number is sent, so the caller has to pass a channel that fits.
    case CommandKind::SetChannel: return op(0x38, static_cast<std::uint8_t>(cmd.number));
    // Negative values go out in two's complement, -3 as 0xFD, and decode_command casts them back.
    case CommandKind::SetTpc: return op(0x52, static_cast<std::uint8_t>(cmd.tpc));
    case CommandKind::SetRxAttenuator: return op(0x6C, cmd.flag);
    case CommandKind::SetAutoReboot: return op(0x9B, cmd.flag);
    case CommandKind::Identify: return op(0x56);
    case CommandKind::Unlink: return op(0x37);
    // Linking and Quenzo mode share one opcode.
    case CommandKind::ToggleLinking: return op(0x95, 0x02);
    case CommandKind::ToggleQuenzo: return op(0x95, 0x01);
    case CommandKind::Reboot: return op(0x99);
  }
  return f;
}

std::optional<Command> decode_command(const CommandFrame& f) {
  // Any non-zero byte counts as on, though encode writes 1. Bytes a command does not use are not
  // looked at.
  const bool on = f[1] != 0;
  switch (f[0]) {
    case 0x00: return CommandKind::GetReady;
    case 0x02: return CommandKind::GetBattery;
    case 0x0E: return Command::set_delay_active(on);
    case 0x10: return CommandKind::GetDelay;
    case 0x11: return Command::set_delay(load_le32(f.data() + 1));
    case 0x16: return CommandKind::GetSignal;
    case 0x17: return Command::set_auto_signal(on);
    case 0x19: return CommandKind::GetMute;
    case 0x1A: return Command::mute(true);
    case 0x1B: return Command::mute(false);
    case 0x2E: return CommandKind::GetZone;
    case 0x2F: return Command::set_zone(Zone::from_code(f[1]));
    case 0x37: return CommandKind::Unlink;
    case 0x38: return Command::set_channel(f[1]);
    case 0x3B: return CommandKind::GetLinkMac;
    case 0x51: return CommandKind::GetTpc;
    case 0x52: return Command::set_tpc(static_cast<std::int8_t>(f[1]));
    case 0x56: return CommandKind::Identify;
    case 0x6B: return CommandKind::GetRxAttenuator;
    case 0x6C: return Command::set_rx_attenuator(on);
    case 0x95:
      if (f[1] == 0x01) return CommandKind::ToggleQuenzo;
      if (f[1] == 0x02) return CommandKind::ToggleLinking;
      return std::nullopt;
    case 0x99: return CommandKind::Reboot;
    case 0x9A: return CommandKind::GetAutoReboot;
    case 0x9B: return Command::set_auto_reboot(on);
    default: return std::nullopt;
  }
}

// Spans taken from bytes() earlier are invalid after this call, and the new bytes must not point
// into this buffer.
void RxBuffer::append(std::span<const std::uint8_t> bytes) {
  // Drop what was consumed before growing: after a drained read only a partial
  // message (a few bytes) is left to move.
  if (head_ > 0) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void RxBuffer::consume(std::size_t n) {
  // Capping at size() keeps head_ within data_, which bytes() and size() rely on for their
  // subtraction.
  head_ += std::min(n, size());
  // A fully read buffer is reset at once, so the next append has nothing to move.
  if (head_ == data_.size()) clear();
}

void RxBuffer::clear() {
  // Both must be reset together: an old head_ over empty data would make size() wrap around.
  data_.clear();
  head_ = 0;
}

FrameSplit split_frame(RxBuffer& buffer, Protocol protocol) {
  // A view into the buffer, not a copy. Everything needed from it must be copied out before
  // consume or clear.
  const Bytes in = buffer.bytes();
  if (in.empty()) return NeedMore{};
  std::size_t length = 0;
  if (in[0] == msg_id::Status) {
    // The flags in byte 2 decide whether a delay follows, so the length of a status is unknown
    // until three bytes have arrived.
    if (in.size() < 3) return NeedMore{};
    length = status_length(in[2], protocol);
  } else if (auto known = message_length(in[0], protocol)) {
    length = *known;
  } else {
    Unrecognised all{{in.begin(), in.end()}};
    buffer.clear();
    return all;
  }
  // Nothing has been consumed yet, so the next call starts again at the same id byte once more
  // data has been appended.
  if (in.size() < length) return NeedMore{};
  Frame frame;
  // Frame holds kMaxFrame bytes, so no length in the message table may exceed that.
  std::copy_n(in.begin(), length, frame.data.begin());
  frame.size = static_cast<std::uint8_t>(length);
  buffer.consume(length);
  return frame;
}

std::expected<Status, FrameError> decode_status(Bytes m, Protocol p) {
  // Four bytes are common to all protocols; the settings byte and the delay are checked further
  // down, where they are read.
  if (m.size() < 4) return too_short(4, m.size());
  const std::uint8_t flags = m[2];
  Status s;
  s.channel = m[1];
  s.link = link_of(flags);
  // The transmitter bit wins if both device bits are set.
  s.device_type = (flags & 0x04) ? DeviceType::Tx : (flags & 0x08) ? DeviceType::Rp : DeviceType::Rx;
  s.quenzo = (flags & 0x10) != 0;
  s.interface = static_cast<Interface>((flags >> 5) & 0x03);
  // Only a Dante input reports whether it is connected.
  s.interface_connected = s.interface != Interface::Dante || (flags & 0x80) != 0;
  s.battery = battery_of(m[3]);

  // The delay follows the last fixed byte, at 4 for V1 and at 5 once there is a settings byte.
  std::size_t delay_at = 4;
  if (p != Protocol::V1) {
    if (m.size() < 5) return too_short(5, m.size());
    const std::uint8_t settings = m[4];
    s.mute = (settings & 0x01) != 0;
    // 2.0 units use the whole high nibble for the zone; later ones only three bits.
    s.zone = Zone::from_code(p == Protocol::V2_0 ? settings >> 4 : (settings >> 4) & 0x07);
    // Settings this protocol does not carry are left unset rather than false. The comparison
    // relies on Protocol values being declared in order of age.
    if (p >= Protocol::V2_1) s.rx_attenuator = (settings & 0x02) != 0;
    if (p == Protocol::V4_0) s.auto_reboot = (settings & 0x04) != 0;
    delay_at = 5;
  }
  if (carries_delay(flags)) {
    if (m.size() < delay_at + 4) return too_short(delay_at + 4, m.size());
    s.delay = delay_of(load_le32(m.data() + delay_at));
  }
  return s;
}

std::expected<UnitMessage, FrameError> decode(Bytes m, Protocol p) {
  if (m.empty()) return too_short(1, 0);
  const std::uint8_t id = m[0];
  // Handled apart from the table, because the length of a status depends on its flags as well as
  // the protocol.
  if (id == msg_id::Status) {
    auto s = decode_status(m, p);
    if (!s) return std::unexpected(s.error());
    return msg::Ready{*s};
  }

  // Decoding reads any id of the table whatever the protocol: whether a unit of this
  // protocol sends it at all is the splitter's question, asked before.
  const MessageLength* known = find_message(id);
  if (!known || !known->decoded) return msg::Other{{m.begin(), m.end()}};
  const std::size_t needed = length_under(*known, p);
  // This one check covers the reads of m below, so a table length must not be shorter than what
  // its case reads.
  if (m.size() < needed) return too_short(needed, m.size());

  const std::uint8_t b1 = m[1];
  switch (id) {
    case msg_id::Battery: {
      msg::Battery out{battery_of(b1), std::nullopt};
      // Low byte first and signed: F6 FF gives 0xFFF6, which is -10. Before V3_0 the message has
      // no temperature.
      if (p >= Protocol::V3_0) out.temperature = static_cast<std::int16_t>(m[2] | m[3] << 8);
      return out;
    }
    case msg_id::LinkState: return msg::LinkStatus{link_of(b1)};
    case msg_id::Delay: return msg::Delay{delay_of(load_le32(m.data() + 1))};
    case msg_id::Signal: return msg::Signal{signal_of(b1), signal_of(m[2])};
    case msg_id::Mute: return msg::Mute{b1 != 0};
    case msg_id::Channel: return msg::Channel{b1};
    case msg_id::Zone: return msg::Zone{Zone::from_code(b1)};
    case msg_id::LinkMac: {
      msg::LinkMac out{};
      std::copy_n(m.begin() + 1, 6, out.mac.bytes.begin());
      return out;
    }
    // +128 is a valid reading, so only 129 and up wrap to negative values.
    case msg_id::Tpc: return msg::Tpc{static_cast<std::int16_t>(b1 <= 128 ? b1 : b1 - 256)};
    case msg_id::RxAttenuator: return msg::RxAttenuator{b1 != 0};
    case msg_id::InterfaceConnected: return msg::InterfaceConnected{b1 != 0};
    // Takes whatever decoded id has no case above. A newly decoded id needs its own case, or it
    // would come out as AutoReboot.
    default: return msg::AutoReboot{b1 != 0};  // msg_id::AutoReboot
  }
}

std::vector<std::uint8_t> encode_status(const Status& s, Protocol p) {
  std::vector<std::uint8_t> out;
  out.reserve(kMaxFrame);
  const auto iface = static_cast<std::uint8_t>(s.interface);
  const std::uint8_t flags = static_cast<std::uint8_t>(
      link_code(s.link) | bit(s.device_type == DeviceType::Tx, 2) | bit(s.device_type == DeviceType::Rp, 3) |
      bit(s.quenzo, 4) | (iface & 0x03) << 5 | bit(s.interface == Interface::Dante && s.interface_connected, 7));
  out.insert(out.end(), {msg_id::Status, s.channel, flags, battery_byte(s.battery)});
  if (p != Protocol::V1) {
    // A status without a zone is sent with code 0.
    const std::uint8_t zone = s.zone ? s.zone->code() : 0;
    // The zone field is four bits wide in 2.0 and three bits later.
    const std::uint8_t zone_bits = p == Protocol::V2_0 ? zone & 0x0F : zone & 0x07;
    // Zone code 2 with mute on gives 0x21. Settings that are unset are sent as off.
    out.push_back(static_cast<std::uint8_t>(zone_bits << 4 | bit(s.mute.value_or(false), 0) |
                                            bit(p >= Protocol::V2_1 && s.rx_attenuator.value_or(false), 1) |
                                            bit(p == Protocol::V4_0 && s.auto_reboot.value_or(false), 2)));
  }
  // The reader works out the length from the flags alone, so a linked receiver or repeater must
  // send the four bytes even without a known delay; they are then zero.
  if (carries_delay(flags)) append_le32(out, s.delay ? delay_word(*s.delay) : 0);
  return out;
}

std::vector<std::uint8_t> encode(const UnitMessage& message, Protocol p) {
  auto two = [](std::uint8_t id, std::uint8_t b) { return std::vector<std::uint8_t>{id, b}; };
  auto flag = [&](std::uint8_t id, bool on) { return two(id, on ? 1 : 0); };
  // std::visit needs the same return type from every lambda. The Battery one states it, since a
  // braced list gives no type to deduce.
  return std::visit(
      Overloaded{
          [&](const msg::Ready& x) { return encode_status(x.status, p); },
          // Each message is built at its final length in one go: growing a vector
          // made to fit its first bytes costs a reallocation per message.
          [&](const msg::Battery& x) -> std::vector<std::uint8_t> {
            const std::uint8_t battery = battery_byte(x.battery);
            // Two bytes before V3_0 and four from then on, matching what decode reads.
            if (p < Protocol::V3_0) return {msg_id::Battery, battery};
            // Made unsigned first so the two bytes come out in two's complement: -10 becomes F6
            // FF. A missing temperature is sent as 0.
            const auto t = static_cast<std::uint16_t>(x.temperature.value_or(0));
            return {msg_id::Battery, battery, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8)};
          },
          [&](const msg::LinkStatus& x) { return two(msg_id::LinkState, link_code(x.state)); },
          [&](const msg::Delay& x) {
            // The id plus the four bytes of the delay word.
            std::vector<std::uint8_t> out(5);
            out[0] = msg_id::Delay;
            store_le32(delay_word(x.delay), out.data() + 1);
            return out;
          },
          [&](const msg::Signal& x) { return std::vector<std::uint8_t>{msg_id::Signal, signal_byte(x.tx), signal_byte(x.rp)}; },
          [&](const msg::Mute& x) { return flag(msg_id::Mute, x.on); },
          [&](const msg::Channel& x) { return two(msg_id::Channel, x.channel); },
          [&](const msg::Zone& x) { return two(msg_id::Zone, x.zone.code()); },
          [&](const msg::LinkMac& x) {
            std::vector<std::uint8_t> out(1 + x.mac.bytes.size());
            out[0] = msg_id::LinkMac;
            std::ranges::copy(x.mac.bytes, out.begin() + 1);
            return out;
          },
          [&](const msg::Tpc& x) { return two(msg_id::Tpc, static_cast<std::uint8_t>(x.value)); },
          [&](const msg::RxAttenuator& x) { return flag(msg_id::RxAttenuator, x.on); },
          [&](const msg::InterfaceConnected& x) { return flag(msg_id::InterfaceConnected, x.connected); },
          [&](const msg::AutoReboot& x) { return flag(msg_id::AutoReboot, x.on); },
          [&](const msg::Other& x) { return x.bytes; },
      },
      message);
}

}  // namespace omvela
