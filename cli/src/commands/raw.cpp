#include "cli/src/commands/raw.hpp"

#include "cli/src/commands/commands.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/print/event_text.hpp"
#include "cli/src/print/output.hpp"
#include "client/src/session/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cmath>

namespace omvela::cli {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Past what any listening makes sense for, and well inside what the clock holds.
constexpr double kLongestListen = 100.0 * 365 * 24 * 3600;

// The line of a message or of bytes that formed none.
std::string received_line(const SessionEvent& event, Protocol protocol) {
  if (const auto* bytes = std::get_if<SessionEvent::Unrecognised>(&event.value)) {
    return fmt::format("<- {}   (unrecognised)\n", to_hex(bytes->bytes));
  }
  const UnitMessage& message = std::get<SessionEvent::Message>(event.value).message;
  if (const auto* other = std::get_if<msg::Other>(&message)) {
    return fmt::format("<- {}   (unrecognised)\n", to_hex(other->bytes));
  }
  // Encoded again for the session's protocol: this shows the message as it was
  // understood, which the --trace bytes can be held against.
  return fmt::format("<- {}   {}\n", to_hex(encode(message, protocol)), watch_line(message, std::nullopt));
}

// Prints what the session publishes until the time is up or the session ends. What
// was already waiting when listening began is printed even with no time at all.
asio::awaitable<void> print_events(EventReceiver& events, Protocol protocol, std::chrono::steady_clock::duration limit) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  bool caught_up = false;
  for (;;) {
    auto got = events.try_recv();
    if (std::holds_alternative<async::Empty>(got)) {
      caught_up = true;
      auto woke = co_await (events.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                            deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (woke.index() == 1) co_return;
      continue;
    }
    // A unit that keeps sending is still cut off when the time is up.
    if (caught_up && deadline.expiry() <= std::chrono::steady_clock::now()) co_return;
    const auto* event = std::get_if<SessionEvent>(&got);
    if (!event) co_return;  // fallen behind the stream, or the stream ended
    if (const auto* closed = std::get_if<SessionEvent::Closed>(&event->value)) {
      write_stdout(fmt::format("disconnected: {}\n", closed->reason));
      co_return;
    }
    write_stdout(received_line(*event, protocol));
  }
}

}  // namespace

Outcome<CommandFrame> raw_frame(std::string_view hex) {
  const auto bytes = parse_hex(hex);
  if (!bytes) return fail(Failure(fmt::format("{} is not hex", quoted(hex))));
  CommandFrame frame{};
  if (bytes->size() > frame.size()) return fail(Failure("commands are 5 bytes"));
  std::ranges::copy(*bytes, frame.begin());
  return frame;
}

Outcome<std::chrono::steady_clock::duration> listen_time(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 18446744073709551616.0) {
    return fail(Failure(fmt::format("cannot listen for {} seconds: give a number of seconds from 0 on", seconds)));
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, kLongestListen)));
}

Flow run_raw(CommandContext& ctx, const RawArgs& args) {
  const auto frame = raw_frame(args.hex);
  if (!frame) co_return fail(frame.error());
  const auto listen = listen_time(args.listen);
  if (!listen) co_return fail(listen.error());

  auto session = co_await connect_unit(ctx, args.target);
  if (!session) co_return fail(session.error());
  write_stdout(fmt::format("{}: HMI {} OMVELA {} (protocol {})\n", endpoint_text(session->addr()), session->hmi(),
                           session->omvela(), session->protocol()));
  // Subscribed before the frame goes out, so its answer cannot slip past.
  EventReceiver events = session->subscribe();
  write_stdout(fmt::format("-> {}\n", to_hex(*frame)));
  if (auto sent = co_await session->send_and_wait(*frame, {}, false, false); !sent) co_return fail(Failure(sent.error()));
  co_await print_events(events, session->protocol(), *listen);
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
