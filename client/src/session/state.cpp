// The session's cache of what its unit said, and how each frame from the unit
// reaches the cache, the waiting request and the subscribers.
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/session/session.hpp"
#include "client/src/wire/ids.hpp"

#include <algorithm>

namespace omvela {

namespace {
constexpr std::string_view kTarget = "omvela_client::session";

// Merges the call operators of several lambdas so that std::visit picks one by message type.
// Neither visit in this file has a catch-all lambda, so a new message type needs its own before
// the file compiles.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

// handle_frame compares a decoded message's id with this list, and any one match completes the
// request. Only the id is compared, so a status the unit sends unasked also completes a waiting
// GetReady.
std::vector<std::uint8_t> expected_ids(CommandKind kind) {
  using K = CommandKind;
  switch (kind) {
    case K::GetReady:
    // SetDelay waits for a status: a Delay message arriving meanwhile updates the cache but leaves
    // the request pending.
    case K::SetDelay:
    case K::ToggleQuenzo:
    case K::Reboot: return {msg_id::Status};
    case K::GetBattery: return {msg_id::Battery};
    case K::GetDelay: return {msg_id::Delay};
    case K::SetDelayActive: return {msg_id::Status, msg_id::Delay};  // the unit answers with either
    case K::GetSignal:
    case K::SetAutoSignal: return {msg_id::Signal};
    case K::GetLinkMac: return {msg_id::LinkMac};
    case K::GetTpc:
    case K::SetTpc: return {msg_id::Tpc};
    case K::GetMute:
    case K::Mute: return {msg_id::Mute};
    case K::GetZone:
    case K::SetZone: return {msg_id::Zone, msg_id::SetZoneEcho};
    case K::GetRxAttenuator:
    case K::SetRxAttenuator: return {msg_id::RxAttenuator};
    case K::GetAutoReboot:
    case K::SetAutoReboot: return {msg_id::AutoReboot};
    case K::SetChannel: return {msg_id::Channel};
    case K::Unlink:
    case K::ToggleLinking: return {msg_id::LinkState};
    // An empty list matches no message, so handle_frame never completes an Identify.
    case K::Identify: return {};
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about a forgotten command.
  return {};
}

std::uint8_t message_id(const UnitMessage& message) {
  return std::visit(Overload{
                        [](const msg::Ready&) -> std::uint8_t { return msg_id::Status; },
                        [](const msg::Battery&) -> std::uint8_t { return msg_id::Battery; },
                        [](const msg::LinkStatus&) -> std::uint8_t { return msg_id::LinkState; },
                        [](const msg::Delay&) -> std::uint8_t { return msg_id::Delay; },
                        [](const msg::Signal&) -> std::uint8_t { return msg_id::Signal; },
                        [](const msg::Mute&) -> std::uint8_t { return msg_id::Mute; },
                        [](const msg::Channel&) -> std::uint8_t { return msg_id::Channel; },
                        [](const msg::Zone&) -> std::uint8_t { return msg_id::Zone; },
                        [](const msg::LinkMac&) -> std::uint8_t { return msg_id::LinkMac; },
                        [](const msg::Tpc&) -> std::uint8_t { return msg_id::Tpc; },
                        [](const msg::RxAttenuator&) -> std::uint8_t { return msg_id::RxAttenuator; },
                        [](const msg::InterfaceConnected&) -> std::uint8_t { return msg_id::InterfaceConnected; },
                        [](const msg::AutoReboot&) -> std::uint8_t { return msg_id::AutoReboot; },
                        [](const msg::Other& o) -> std::uint8_t { return o.bytes.empty() ? 0x00 : o.bytes.front(); },
                    },
                    message);
}

// The sender is cleared after its single use, so a second call for the same request does nothing,
// as does a call for a poll.
void send_reply(PendingRequest& request, Reply result) {
  if (request.reply) {
    request.reply->send(std::move(result));
    request.reply.reset();
  }
}

void apply_message(async::StateWriter<UnitState>& state, const UnitMessage& message, bool unlink) {
  state.modify([&](UnitState& s) {
    // Single settings only change a status already held: a unit's first status
    // record is the only thing that creates one.
    auto& st = s.status;
    std::visit(Overload{
                   [&](const msg::Ready& m) {
                     st = m.status;
                     // A status without a delay leaves the last known delay in s.delay, although
                     // the new record's own delay is then absent.
                     if (m.status.delay) s.delay = m.status.delay;
                   },
                   [&](const msg::Battery& m) {
                     if (st) st->battery = m.battery;
                     // Kept even before the first status, unlike the battery level; a message
                     // without a temperature leaves the old reading in place.
                     if (m.temperature) s.temperature = m.temperature;
                   },
                   [&](const msg::LinkStatus& m) {
                     if (st) st->link = m.state;
                   },
                   [&](const msg::Delay& m) {
                     s.delay = m.delay;
                     // Updated only where the status already carried a delay, so a record that
                     // came without one does not gain one here.
                     if (st && st->delay) st->delay = m.delay;
                   },
                   [&](const msg::Signal& m) { s.signal = SignalPair{m.tx, m.rp}; },
                   [&](const msg::Mute& m) {
                     if (st) st->mute = m.on;
                   },
                   [&](const msg::Channel& m) {
                     if (st) st->channel = m.channel;
                   },
                   [&](const msg::Zone& m) {
                     if (st) st->zone = m.zone;
                   },
                   [&](const msg::LinkMac& m) { s.link_mac = m.mac; },
                   [&](const msg::Tpc& m) { s.tpc = m.value; },
                   [&](const msg::RxAttenuator& m) {
                     if (st) st->rx_attenuator = m.on;
                   },
                   [&](const msg::InterfaceConnected& m) {
                     if (st) st->interface_connected = m.connected;
                   },
                   [&](const msg::AutoReboot& m) {
                     if (st) st->auto_reboot = m.on;
                   },
                   [](const msg::Other&) {},
               },
               message);
    if (unlink) {
      // The unit has dropped its link even if it has not said so yet.
      s.link_mac = LinkMac{};
      // The signal becomes absent, whereas link_mac stays present and holds a default address.
      s.signal.reset();
    }
  });
}

// Matches at most the one pending request. A message that answers nothing still updates the cache
// and is published.
void handle_frame(std::span<const std::uint8_t> frame, Protocol protocol, std::string_view addr,
                  std::optional<PendingRequest>& pending, async::StateWriter<UnitState>& state,
                  const async::BroadcastSender<SessionEvent>& events, RepeatLimit& decode_warnings) {
  auto decoded = decode(frame, protocol);
  if (!decoded) {
    if (log::enabled(log::Level::Warn, kTarget)) {
      // Asked only when warnings are enabled, so a silenced log does not use up the limit.
      if (auto v = decode_warnings.admit(RepeatLimit::Clock::now()); v.write) {
        log::warn(kTarget, "{}: could not decode {}: {}{}", addr, to_hex_cut(frame), decoded.error(),
                  left_out_note(v.left_out));
      }
    }
    // The pending request is left untouched: an unreadable frame neither completes nor fails it.
    return;
  }
  const UnitMessage& message = *decoded;
  if (log::enabled(log::Level::Debug, kTarget)) log::debug(kTarget, "{}: {}", addr, to_debug(message));
  // Worked out before the cache update, which needs it to tell an Unlink's answer from other link
  // messages. For example, with SetDelayActive pending, a Delay message matches the second
  // expected id and counts as the answer.
  const bool answers = pending && std::ranges::find(pending->expected, message_id(message)) != pending->expected.end();
  // Cache first, then the reply, then the event: whoever hears of the message finds
  // its effect already in the snapshot.
  apply_message(state, message, answers && pending->unlink);
  if (answers) {
    auto request = std::move(*pending);
    // Moving out of an optional leaves it engaged, so the reset is what frees the slot, and it
    // does so before the caller is answered.
    pending.reset();
    if (request.overdue) {
      log::debug(kTarget, "{}: late answer to {}; its caller had already given up", addr, to_hex(request.frame));
    }
    // The reply takes a copy, because the event below still needs the message.
    send_reply(request, message);
  }
  // The decoded message is moved away here, so message must not be used after this line.
  events.send(SessionEvent{SessionEvent::Message{std::move(*decoded)}});
}

}  // namespace omvela
