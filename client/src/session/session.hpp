#pragma once
// One live TCP control session with one unit. `Session` is a shared handle: copies
// share the session, and when the last copy is gone the session ends ("session
// closed"). Behind it one I/O task alone owns the socket: it writes one command at a
// time, reads and splits what the unit sends, keeps the unit's cached `UnitState`,
// publishes every message as a `SessionEvent`, polls the unit when the line is quiet
// and drops a unit that stays silent.
#include "client/src/lib/async/broadcast.hpp"
#include "client/src/lib/async/oneshot.hpp"
#include "client/src/lib/async/queue.hpp"
#include "client/src/lib/async/state_cell.hpp"
#include "client/src/lib/error.hpp"
#include "client/src/lib/repeat_limit.hpp"
#include "client/src/model/model.hpp"
#include "client/src/wire/codec.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace omvela {

// Every limit a session keeps, so tests can shorten them.
struct SessionOptions {
  using Duration = std::chrono::steady_clock::duration;
  Duration connect_timeout = std::chrono::seconds(5);
  // The wait for the unit's version reply, and for each command's reply.
  Duration reply_timeout = std::chrono::seconds(3);
  // A GetBattery poll goes out after this long without a write; absent: no polls.
  std::optional<Duration> poll_interval = std::chrono::seconds(5);
  // The session ends after this long without a received byte; absent: no limit.
  std::optional<Duration> idle_limit = std::chrono::seconds(15);
  // Used instead of the protocol the unit's firmware version implies.
  std::optional<Protocol> dialect;

  // What both front ends pass: 5 s, 3 s, 5 s, 15 s.
  static SessionOptions standard(std::optional<Protocol> dialect = std::nullopt) {
    SessionOptions o;
    o.dialect = dialect;
    return o;
  }
};

// The two signal readings of a receiver: from the transmitter and via a repeater.
struct SignalPair {
  Signal tx;
  Signal rp;
  bool operator==(const SignalPair&) const = default;
};

// What the session last heard from its unit. Every field is absent until a message
// provides it; the record outlives the connection.
struct UnitState {
  std::optional<Status> status;
  std::optional<std::int16_t> tpc;
  std::optional<std::int16_t> temperature;  // raw, from battery messages that carry one
  std::optional<Delay> delay;
  std::optional<SignalPair> signal;
  // A transmitter's own radio address, or the transmitter a unit is linked to.
  std::optional<LinkMac> link_mac;
  bool operator==(const UnitState&) const = default;
};

// What a session publishes, in order; `Closed` once, last.
struct SessionEvent {
  struct Message {
    UnitMessage message;
    bool operator==(const Message&) const = default;
  };
  // Bytes that began with no message id of the session's protocol.
  struct Unrecognised {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Unrecognised&) const = default;
  };
  struct Closed {
    std::string reason;
    bool operator==(const Closed&) const = default;
  };
  std::variant<Message, Unrecognised, Closed> value;
  bool operator==(const SessionEvent&) const = default;
};

// A request's outcome: the answering message, no message, or the error.
using Reply = Result<std::optional<UnitMessage>>;

// One command on its way to the unit.
struct PendingRequest {
  std::optional<async::OneShotSender<Reply>> reply;  // absent for the session's own polls
  std::vector<std::uint8_t> expected;                // ids of the answering messages; empty: none awaited
  bool restarts = false;                             // ToggleQuenzo, Reboot
  bool unlink = false;                               // Unlink
  CommandFrame frame{};
  // Its reply wait ran out and its caller has been told. Answers carry no request id,
  // so the unit's late answer would complete whatever came next: the request keeps the
  // line for one more wait, and an answer in that time is its own, completing nothing.
  bool overdue = false;
};

// The ids of the messages that answer a command (empty for Identify).
std::vector<std::uint8_t> expected_ids(CommandKind kind);
// The id a decoded message is matched by; for Other its first byte, or 00.
std::uint8_t message_id(const UnitMessage& message);

// Completes one request; a result nobody waits for any more is dropped.
void send_reply(PendingRequest& request, Reply result);

// The cache update for one message; `unlink` when it answers an Unlink request.
void apply_message(async::StateWriter<UnitState>& state, const UnitMessage& message, bool unlink);

// One complete frame from the unit: decode, update the cache, complete the pending
// request it answers, publish. A frame that does not decode is only logged, within
// `decode_warnings`. `addr` is the unit's address as text.
void handle_frame(std::span<const std::uint8_t> frame, Protocol protocol, std::string_view addr,
                  std::optional<PendingRequest>& pending, async::StateWriter<UnitState>& state,
                  const async::BroadcastSender<SessionEvent>& events, RepeatLimit& decode_warnings);

using EventReceiver = async::BroadcastReceiver<SessionEvent>;
using ChangeReceiver = async::ChangeReceiver<UnitState>;

class Session {
 public:
  // Connects, shakes hands, chooses the protocol and starts the I/O task.
  static boost::asio::awaitable<Result<Session>> connect(boost::asio::ip::tcp::endpoint addr, SessionOptions options);

  // Sends one command and waits for its answer (no message for commands that expect
  // none, and for a restart the unit did not answer). Refuses, sending nothing, a
  // command the session's protocol lacks.
  boost::asio::awaitable<Reply> request(Command command) const;
  // The queue-and-wait half of request, for frames built by the caller; no protocol check.
  boost::asio::awaitable<Reply> send_and_wait(CommandFrame frame, std::vector<std::uint8_t> expected, bool restarts,
                                              bool unlink) const;

  // A copy of the cached state; never waits on the unit.
  UnitState snapshot() const;
  // Receives the events published from now on.
  EventReceiver subscribe() const;
  // A change receiver for `changed`; take one per connection.
  ChangeReceiver changes() const;
  // Waits until the cached state changed since the last wait (changes that come
  // together count once); fails with "session has ended" once the I/O task is gone.
  // Inside a "first of these" wait use the receiver's async_wait and take instead.
  static boost::asio::awaitable<Result<void>> changed(ChangeReceiver& receiver);

  // Asks for the status, then for what it leaves out; returns the state after that.
  boost::asio::awaitable<Result<UnitState>> read_status() const;

  const boost::asio::ip::tcp::endpoint& addr() const { return shared_->addr; }
  Version hmi() const { return shared_->hmi; }
  Version omvela() const { return shared_->omvela; }
  Protocol protocol() const { return shared_->protocol; }

 private:
  struct Shared {
    boost::asio::ip::tcp::endpoint addr;
    Version hmi;
    Version omvela;
    Protocol protocol;
    async::QueueSender<PendingRequest> commands;
    async::StateReader<UnitState> state;
    async::BroadcastSender<SessionEvent> events;
  };
  explicit Session(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
};

}  // namespace omvela
