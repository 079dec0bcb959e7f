// Opening a session (connect, version handshake, protocol choice) and the calls
// that any task makes on a session's handle.
#include "client/src/session/session.hpp"

#include "client/src/lib/async/loops.hpp"
#include "client/src/lib/descriptors.hpp"
#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"
#include "client/src/session/io_task.hpp"
#include "client/src/wire/ids.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <tuple>

#include <sys/socket.h>

namespace omvela {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kSession = "omvela_client::session";
constexpr std::string_view kWire = "omvela::wire";
constexpr std::size_t kHandshakeRead = 16;

std::optional<Protocol> protocol_of(Version hmi) {
  switch (hmi.major) {
    case 1: return Protocol::V1;
    case 2: return hmi.minor == 0 ? Protocol::V2_0 : Protocol::V2_1;
    case 3: return Protocol::V3_0;
    case 4: return Protocol::V4_0;
    default: return std::nullopt;
  }
}

// A limit on what the socket is doing: when it passes first, the socket's operation is
// cancelled and ends with operation_aborted. The timer's handler runs on the session's
// loop, like the opening; once the limit is over (`over`, or its end of scope) the
// handler leaves the socket alone, whatever became of it.
class SocketLimit {
 public:
  SocketLimit(tcp::socket& socket, SessionOptions::Duration limit)
      : timer_(socket.get_executor(), limit), state_(std::make_shared<State>()) {
    timer_.async_wait([state = state_, socket = &socket](boost::system::error_code ec) {
      if (ec || state->over) return;
      state->passed = true;
      boost::system::error_code ignored;
      socket->cancel(ignored);
    });
  }
  SocketLimit(const SocketLimit&) = delete;
  SocketLimit& operator=(const SocketLimit&) = delete;
  ~SocketLimit() { over(); }

  bool passed() const { return state_->passed; }
  void over() {
    state_->over = true;
    timer_.cancel();
  }

 private:
  struct State {
    bool over = false;
    bool passed = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// The connect is done by hand: the socket is non-blocking, so it returns at once,
// mostly with in_progress; then one wait until the socket is writable and one look at
// its error give the outcome. (Asio's own connect polls the socket once more between
// those two, a system call per unit.) The error codes are the system's, as Asio's are.
boost::system::error_code start_connect(tcp::socket& socket, const tcp::endpoint& addr) {
  if (::connect(socket.native_handle(), addr.data(), static_cast<socklen_t>(addr.size())) == 0) return {};
  const int error = errno;
  // Interrupted, a non-blocking connect goes on by itself like one in progress.
  if (error == EINPROGRESS || error == EINTR) return asio::error::in_progress;
  return {error, asio::error::get_system_category()};
}

boost::system::error_code connect_result(tcp::socket& socket) {
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  return {error, asio::error::get_system_category()};
}

// The version reply: at least 5 bytes beginning 7A, or whatever came before a
// first byte showed it is no reply. Everything is read before one deadline.
asio::awaitable<Result<std::vector<std::uint8_t>>> read_version_reply(tcp::socket& socket, const std::string& addr,
                                                                      SessionOptions::Duration limit) {
  std::array<std::uint8_t, kHandshakeRead> buffer{};
  std::size_t got = 0;
  SocketLimit deadline(socket, limit);
  while (got == 0 || (buffer[0] == kVersionReply && got < kVersionReplySize)) {
    if (deadline.passed()) co_return fail(Error::timeout(fmt::format("waiting for {} to send its version", addr)));
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer.data() + got, buffer.size() - got),
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted && deadline.passed()) {
      co_return fail(Error::timeout(fmt::format("waiting for {} to send its version", addr)));
    }
    if (ec == asio::error::eof || (!ec && n == 0)) {
      co_return fail(Error::disconnected(fmt::format("{} closed the connection during the handshake", addr)));
    }
    if (ec) co_return fail(Error::io(ec));
    got += n;
  }
  co_return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
}

struct Opened {
  tcp::socket socket;
  Version hmi;
  Version omvela;
  Protocol protocol;
};

// Runs on the session's executor, which the I/O task keeps. A failure closes the socket.
// (Wrapped in optional only because a spawned task's result must be default-constructible.)
asio::awaitable<std::optional<Result<Opened>>> open(tcp::endpoint addr, SessionOptions options,
                                     asio::any_io_executor executor) {
  const std::string where = endpoint_text(addr);
  tcp::socket socket(executor);
  {
    boost::system::error_code ec;
    // Non-blocking from the start: the I/O task writes without waiting, and the
    // socket is switched once instead of again after the connect.
    ec = open_socket(socket, addr.protocol());
    if (!ec) socket.non_blocking(true, ec);
    if (ec) co_return fail(Error::io(ec));
  }
  // The version request goes out as soon as the socket takes it. A near unit (and the
  // simulator on loopback) has answered the connect before `connect` returns, so the
  // request leaves at once, with no wait for the socket to become writable; a refused
  // connect shows as that write's error, as it would as the socket's.
  const CommandFrame request{kVersionRequest, 0, 0, 0, 0};
  log::trace(kWire, "{} -> {}", where, to_hex(request));
  std::size_t sent = 0;
  {
    auto ec = start_connect(socket, addr);
    if (ec == asio::error::in_progress) {
      std::tie(ec, sent) = write_now(socket, request);
      if (!ec && sent == 0) ec = asio::error::in_progress;  // still connecting
    }
    if (ec == asio::error::in_progress) {
      SocketLimit limit(socket, options.connect_timeout);
      auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
      ec = wec ? wec : connect_result(socket);
      if (ec == asio::error::operation_aborted && limit.passed()) {
        co_return fail(Error::timeout(fmt::format("connecting to {}", where)));
      }
    }
    if (ec) co_return fail(Error::io(ec));
  }
  boost::system::error_code ec;
  // Every command is one 5-byte frame that must leave at once.
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return fail(Error::io(ec));

  if (sent < request.size()) {
    if (auto [wec, n] = co_await asio::async_write(socket, asio::buffer(request.data() + sent, request.size() - sent),
                                                   asio::as_tuple(asio::use_awaitable));
        wec) {
      co_return fail(Error::io(wec));
    }
  }
  auto reply = co_await read_version_reply(socket, where, options.reply_timeout);
  if (!reply) co_return fail(reply.error());
  const auto& bytes = *reply;
  log::trace(kWire, "{} <- {}", where, to_hex(bytes));
  if (bytes.size() < kVersionReplySize) co_return fail(Error::proto(FrameError::too_short(kVersionReplySize, bytes.size())));
  if (bytes[0] != kVersionReply) co_return fail(Error::proto(FrameError::bad_handshake(bytes[0])));
  if (bytes.size() > kVersionReplySize) {
    // Whatever came with the reply is not a message: the I/O task starts empty.
    log::debug(kSession, "{}: ignoring {} extra handshake bytes (the app does too)", where, bytes.size() - kVersionReplySize);
  }
  const Version hmi{bytes[1], bytes[2]};
  const Version omvela{bytes[3], bytes[4]};
  const auto protocol = options.dialect ? options.dialect : protocol_of(hmi);
  if (!protocol) co_return fail(Error::unsupported_firmware(hmi));
  if (hmi < Version{1, 1}) {
    log::warn(kSession, "{}: HMI firmware {} is older than the app accepted (1.1)", where, hmi);
  } else if (hmi.major > 4) {
    log::warn(kSession, "{}: HMI firmware {} is newer than the app accepted (4.x)", where, hmi);
  }
  log::debug(kSession, "{}: HMI {} OMVELA {} -> protocol {}", where, hmi, omvela, *protocol);
  co_return Opened{std::move(socket), hmi, omvela, *protocol};
}

}  // namespace

asio::awaitable<Result<Session>> Session::connect(tcp::endpoint addr, SessionOptions options) {
  const auto current = co_await asio::this_coro::executor;
  const auto ex = async::own_loop(current);
  // On a loop, the caller's executor is the session's already, and the opening runs
  // right here; on a strand it runs on a new one, which the I/O task keeps.
  std::optional<Result<Opened>> result;
  if (ex == current) {
    result = co_await open(addr, options, ex);
  } else {
    result = co_await asio::co_spawn(ex, open(addr, options, ex), asio::use_awaitable);
  }
  auto& opened = *result;
  if (!opened) co_return fail(opened.error());
  auto [commands, requests] = async::make_queue<PendingRequest>(ex);
  auto [writer, reader] = async::make_state_cell<UnitState>(ex, UnitState{});
  auto events = async::make_broadcast<SessionEvent>(ex, 256);
  auto shared = std::make_shared<const Shared>(
      Shared{addr, opened->hmi, opened->omvela, opened->protocol, std::move(commands), std::move(reader), events});
  // The task ends by its own rules only: when the unit or the network ends the
  // connection, or when the last handle is gone and the queue closes.
  asio::co_spawn(ex,
                 run_io(IoTask{std::move(opened->socket), opened->protocol, options, addr, std::move(requests),
                               std::move(writer), std::move(events)}),
                 asio::detached);
  co_return Session(std::move(shared));
}

namespace {

asio::awaitable<Reply> refused(Error error) { co_return fail(std::move(error)); }

}  // namespace

// Not a coroutine itself: a request costs one coroutine frame, send_and_wait's.
asio::awaitable<Reply> Session::request(Command command) const {
  const Protocol needs = command.needs();
  if (needs > protocol()) return refused(Error::unsupported(command, needs, protocol()));
  const auto kind = command.kind;
  return send_and_wait(encode(command), expected_ids(kind), kind == CommandKind::ToggleQuenzo || kind == CommandKind::Reboot,
                       kind == CommandKind::Unlink);
}

asio::awaitable<Reply> Session::send_and_wait(CommandFrame frame, std::vector<std::uint8_t> expected, bool restarts,
                                              bool unlink) const {
  const auto executor = co_await asio::this_coro::executor;
  auto [reply, result] = async::make_oneshot<Reply>(executor);
  PendingRequest request{std::move(reply), std::move(expected), restarts, unlink, frame};
  if (!shared_->commands.send(std::move(request))) co_return fail(Error::disconnected("session has ended"));
  auto [ec] = co_await result.async_wait(asio::as_tuple(asio::use_awaitable));
  auto got = ec ? std::nullopt : result.take();
  if (!got) co_return fail(Error::disconnected("session has ended"));
  co_return std::move(*got);
}

UnitState Session::snapshot() const { return shared_->state.get(); }

EventReceiver Session::subscribe() const { return shared_->events.subscribe(); }

ChangeReceiver Session::changes() const { return shared_->state.changes(); }

asio::awaitable<Result<void>> Session::changed(ChangeReceiver& receiver) {
  const bool change = co_await receiver.changed();
  if (change) co_return Result<void>{};
  co_return fail(Error::disconnected("session has ended"));
}

asio::awaitable<Result<UnitState>> Session::read_status() const {
  if (auto ready = co_await request(Command(CommandKind::GetReady)); !ready) co_return fail(ready.error());
  const UnitState first = snapshot();
  if (!first.status) co_return fail(Error::other("no status after Ready Confirmation"));
  const Status& st = *first.status;
  const bool tx = st.device_type == DeviceType::Tx;
  const bool linked = st.link == LinkState::Linked;
  const Protocol p = protocol();
  std::vector<Command> reads;
  if (st.device_type != DeviceType::Rx) reads.push_back(CommandKind::GetTpc);
  if (!tx && linked && p >= Protocol::V2_1) reads.push_back(CommandKind::GetRxAttenuator);
  if (!tx && !st.delay) reads.push_back(CommandKind::GetDelay);
  if (!tx && linked) reads.push_back(CommandKind::GetSignal);
  reads.push_back(CommandKind::GetLinkMac);
  // From 3.0 the battery answer carries the unit's temperature.
  if (p >= Protocol::V3_0) reads.push_back(CommandKind::GetBattery);
  for (const auto& command : reads) {
    auto answer = co_await request(command);
    if (answer) continue;
    if (answer.error().kind() == Error::Kind::Disconnected) co_return fail(answer.error());
    log::warn(kSession, "{}: {} failed: {}", endpoint_text(addr()), to_debug(command), answer.error());
  }
  co_return snapshot();
}

}  // namespace omvela
