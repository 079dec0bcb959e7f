#pragma once
// The places that start updater work: the page's `update_check` and
// `update_restart`, and an installed copy's background check. The updater blocks on
// the network and on files, so its work runs on a blocking pool, never on a worker.
#include "gui/src/app/host.hpp"
#include "gui/src/updater/updater.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace omvela::app {

struct BackgroundCheckTiming {
  std::chrono::seconds first{5};
  std::chrono::seconds pause{14400};  // counted from the end of the previous check
};

// Waits that long; tests put in a wait of their own.
using UpdateSleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// `update_check`: check, then the status right after it.
boost::asio::awaitable<Answer> run_update_check(std::shared_ptr<Updater> updater, boost::asio::any_io_executor blocking);
// `update_restart`: null, or the updater's error text.
boost::asio::awaitable<Answer> run_update_restart(std::shared_ptr<Updater> updater,
                                              boost::asio::any_io_executor blocking);

// Checks `first` after start, then `pause` after each check has ended, for as long
// as the runtime runs. Outcomes show only in the updater's status and events.
boost::asio::awaitable<void> background_update_check(std::shared_ptr<Updater> updater,
                                                     boost::asio::any_io_executor blocking,
                                                     BackgroundCheckTiming timing = {}, UpdateSleep sleep = {});

}  // namespace omvela::app
