/*
 * Applies commands and delayed link passes to a simulator's shared units. Both paths hold the
 * list's mutex while they change the units and send the resulting events, so neither sees the
 * other's half-done work. A command's answers and flags go back to the caller instead.
 */
#include "client/src/sim/unit_list.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/lib/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace omvela::sim {

namespace asio = boost::asio;

HandledCommand handle_command(UnitList& list, std::size_t index, const CommandFrame& frame, const SimEvents& events,
                              bool& auto_signal) {
  // Decoding comes before the lock, so an unknown frame returns no answers and both flags false
  // without touching the units.
  auto command = decode_command(frame);
  if (!command) {
    log::debug("omvela_client::sim", "sim unit {}: ignoring unknown command {}", index, to_hex(frame));
    return {};
  }
  auto jitter = clock_jitter();
  std::lock_guard lock(list.mutex);
  auto out = apply_command(list.units, index, *command, auto_signal, jitter);
  for (auto& push : out.pushes) events.send(std::move(push));
  return {std::move(out.answers), out.restart, out.start_linking};
}

void spawn_link_pass(const asio::any_io_executor& executor, SharedUnits list, SimEvents events,
                     std::chrono::milliseconds delay) {
  // The spawned coroutine keeps its own share of the list, so the units outlive a caller that lets
  // go during the delay.
  asio::co_spawn(
      executor,
      [list = std::move(list), events = std::move(events), delay]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        std::lock_guard lock(list->mutex);
        for (auto& push : link_waiting_units(list->units)) events.send(std::move(push));
      },
      asio::detached);
}

}  // namespace omvela::sim
