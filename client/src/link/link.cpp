// The linking procedure over open sessions. Every request is awaited before the next
// one, and the units' state is read only from the sessions' caches right after the
// requests that refresh them, so other tasks may share the sessions meanwhile.
#include "client/src/link/link.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace omvela {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "omvela_client::link";

bool in_linking_mode(const UnitState& state) { return state.status && state.status->link == LinkState::Linking; }

// Linked, and to this transmitter: a unit linked elsewhere has to be linked anew.
bool linked_to(const UnitState& state, const LinkMac& tx_mac) {
  return state.status && state.status->link == LinkState::Linked && state.link_mac && *state.link_mac == tx_mac;
}

template <class T>
std::string optional_debug(const std::optional<T>& value) {
  return value ? "Some(" + to_debug(*value) + ")" : "None";
}

// A limit too large for the clock waits as long as the clock can count.
Clock::time_point deadline_after(Clock::duration limit) {
  auto now = Clock::now();
  if (limit <= Clock::duration::zero()) return now;
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

std::string addr(const Session& session) { return endpoint_text(session.addr()); }

// Every unit is read and judged before any is switched, so a wrong list changes
// nothing. Returns the transmitter's radio address.
asio::awaitable<Result<LinkMac>> check_units(Session& transmitter, std::vector<Session>& receivers) {
  auto tx = co_await transmitter.read_status();
  if (!tx) co_return fail(tx.error());
  if (!tx->status || tx->status->device_type != DeviceType::Tx)
    co_return fail(Error::other(fmt::format("{} is not a transmitter", addr(transmitter))));
  if (!tx->link_mac || *tx->link_mac == LinkMac{})
    co_return fail(Error::other(fmt::format("{} did not report its MAC", addr(transmitter))));
  for (auto& rx : receivers) {
    auto state = co_await rx.read_status();
    if (!state) co_return fail(state.error());
    if (!state->status || state->status->device_type == DeviceType::Tx)
      co_return fail(Error::other(fmt::format("{} is not a receiver or repeater", addr(rx))));
  }
  co_return *tx->link_mac;
}

// What one run knows of its receivers.
struct Progress {
  std::vector<bool> switched;  // put into linking mode by this run (or tried to)
  std::vector<bool> linked;
};

// Switches the receivers on, polls them until they link or the time is up and takes
// the late ones out again. An error leaves `progress` saying whom it switched.
asio::awaitable<Result<std::vector<ReceiverLink>>> switch_and_poll(std::vector<Session>& receivers, const LinkMac& tx_mac,
                                                                  Clock::duration limit, const LinkOptions& options,
                                                                  Progress& progress) {
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    auto& rx = receivers[i];
    if (linked_to(rx.snapshot(), tx_mac)) {
      log::info(kTarget, "{}: already linked to {}", addr(rx), tx_mac);
      continue;
    }
    log::info(kTarget, "{}: entering linking mode", addr(rx));
    progress.switched[i] = true;
    if (auto on = co_await set_linking_mode(rx, true); !on) co_return fail(on.error());
  }

  // Receivers found linked above are confirmed by a poll like the others.
  const auto deadline = deadline_after(limit);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto all_linked = [&] { return std::ranges::all_of(progress.linked, [](bool b) { return b; }); };
  while (Clock::now() < deadline && !all_linked()) {
    timer.expires_after(options.poll_interval);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if (progress.linked[i]) continue;
      auto& rx = receivers[i];
      if (auto r = co_await rx.request(CommandKind::GetReady); !r) co_return fail(r.error());
      auto state = rx.snapshot();
      if (state.status && state.status->link == LinkState::Linked) {
        if (auto r = co_await rx.request(CommandKind::GetLinkMac); !r) co_return fail(r.error());
        state = rx.snapshot();
      }
      if (linked_to(state, tx_mac)) {
        progress.linked[i] = true;
        log::info(kTarget, "{}: linked to {}", addr(rx), tx_mac);
      } else {
        auto link = state.status ? std::optional(state.status->link) : std::nullopt;
        log::debug(kTarget, "{}: {}, link MAC {}", addr(rx), optional_debug(link), optional_debug(state.link_mac));
      }
    }
  }

  std::vector<ReceiverLink> out;
  out.reserve(receivers.size());
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    auto& rx = receivers[i];
    if (!progress.linked[i]) {
      log::warn(kTarget, "{}: did not link in time; leaving linking mode", addr(rx));
      if (auto off = co_await set_linking_mode(rx, false); !off) log::warn(kTarget, "{}: {}", addr(rx), off.error());
    }
    out.push_back({rx.addr(), progress.linked[i]});
  }
  co_return out;
}

}  // namespace

std::vector<LinkResult> link_results(std::span<const ReceiverLink> links) {
  std::vector<LinkResult> out;
  out.reserve(links.size());
  for (const auto& l : links) out.push_back({endpoint_text(l.address), l.linked});
  return out;
}

asio::awaitable<Result<void>> set_linking_mode(Session session, bool on) {
  if (auto r = co_await session.request(CommandKind::GetReady); !r) co_return fail(r.error());
  if (in_linking_mode(session.snapshot()) == on) co_return Result<void>{};
  // The answer updates the cached link state; it is not read back here.
  if (auto r = co_await session.request(CommandKind::ToggleLinking); !r) co_return fail(r.error());
  co_return Result<void>{};
}

asio::awaitable<Result<std::vector<ReceiverLink>>> link_to_transmitter(Session transmitter,
                                                                       std::vector<Session> receivers,
                                                                       Clock::duration limit, LinkOptions options) {
  auto tx_mac = co_await check_units(transmitter, receivers);
  if (!tx_mac) co_return fail(tx_mac.error());

  log::info(kTarget, "{}: entering linking mode", addr(transmitter));
  if (auto on = co_await set_linking_mode(transmitter, true); !on) co_return fail(on.error());

  Progress progress{std::vector<bool>(receivers.size()), std::vector<bool>(receivers.size())};
  auto result = co_await switch_and_poll(receivers, *tx_mac, limit, options, progress);

  if (!result) {
    // A receiver left in linking mode would link to whichever transmitter enters
    // linking mode next; take back the ones this run switched and that did not link.
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if (!progress.switched[i] || progress.linked[i]) continue;
      log::info(kTarget, "{}: leaving linking mode", addr(receivers[i]));
      if (auto off = co_await set_linking_mode(receivers[i], false); !off)
        log::warn(kTarget, "{}: {}", addr(receivers[i]), off.error());
    }
  }

  log::info(kTarget, "{}: leaving linking mode", addr(transmitter));
  auto off = co_await set_linking_mode(transmitter, false);
  if (!result) co_return fail(result.error());
  if (!off) co_return fail(off.error());
  co_return result;
}

}  // namespace omvela
