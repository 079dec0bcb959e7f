#include "commands/wifi_apply_units.hpp"

#include "lib/async/strand.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "records/wifi_views.hpp"
#include "wifi/apply.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <map>
#include <optional>

namespace omvela::app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "omvela::manager";

void replace_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "(password)");
    at += std::string_view("(password)").size();
  }
}

void hide_in(std::optional<std::string>& text, const wifi::WifiPlan& plan) {
  if (text) text = hide_passphrases(std::move(*text), plan);
}

}  // namespace

std::string hide_passphrases(std::string text, const wifi::WifiPlan& plan) {
  if (plan.networks) {
    for (const auto& n : *plan.networks) replace_all(text, n.passphrase);
  }
  if (plan.add) replace_all(text, plan.add->passphrase);
  if (plan.ap.passphrase.kind == wifi::ApPassphrase::Kind::Set) replace_all(text, plan.ap.passphrase.text);
  return text;
}

std::string module_key(const UnitEntry& entry, std::uint16_t real_port) {
  return endpoint_text(entry.module_addr ? *entry.module_addr : tcp::endpoint(entry.addr.address(), real_port));
}

asio::awaitable<WifiOutcome> apply_wifi_to_unit(std::shared_ptr<Manager> manager, std::shared_ptr<UnitEntry> entry,
                                                wifi::WifiPlan plan) {
  WifiOutcome outcome;
  auto client = manager->module_client(*entry);
  if (!client) {
    outcome = failed_outcome(entry->id, std::move(client.error()));
  } else if (auto report = co_await wifi::apply_plan(*client, plan, via_own_ap(entry->addr, entry->module_addr));
             !report) {
    outcome = failed_outcome(entry->id, to_string(report.error()));
  } else {
    outcome = applied_outcome(entry->id, *report);
  }
  hide_in(outcome.error, plan);
  hide_in(outcome.restart_error, plan);
  if (outcome.error) log::debug(kTarget, "{}: Wi-Fi change not applied: {}", entry->id, *outcome.error);
  co_return outcome;
}

asio::awaitable<std::vector<WifiOutcome>> apply_wifi_to_units(std::shared_ptr<Manager> manager,
                                                              std::vector<std::shared_ptr<UnitEntry>> entries,
                                                              const wifi::WifiPlan& plan) {
  // Positions grouped by module, in the order each module first appears.
  std::vector<std::vector<std::size_t>> turns;
  std::map<std::string, std::size_t> group_of;
  const auto real_port = manager->options().unit.module_port;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [it, fresh] = group_of.try_emplace(module_key(*entries[i], real_port), turns.size());
    if (fresh) turns.emplace_back();
    turns[it->second].push_back(i);
  }

  auto ex = co_await asio::this_coro::executor;
  std::vector<WifiOutcome> outcomes(entries.size());
  std::exception_ptr failed;
  auto done = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(
      ex, turns.size());
  for (auto& positions : turns) {
    // Each module's applies take turns on one task; the modules run side by side.
    auto task = [](std::shared_ptr<Manager> m, std::vector<std::shared_ptr<UnitEntry>> units, wifi::WifiPlan p,
                   std::vector<std::size_t> at, std::vector<WifiOutcome>& out) -> asio::awaitable<void> {
      for (std::size_t i : at) out[i] = co_await apply_wifi_to_unit(m, units[i], p);
    };
    asio::co_spawn(async::fresh_strand(ex), task(manager, entries, plan, positions, outcomes),
                   [&failed, done](std::exception_ptr e) {
                     if (e && !failed) failed = e;
                     done->try_send(boost::system::error_code{});
                   });
  }
  // Every task is waited for, so none outlives the outcomes it writes into.
  for (std::size_t k = 0; k < turns.size(); ++k) co_await done->async_receive(asio::use_awaitable);
  if (failed) std::rethrow_exception(failed);
  co_return outcomes;
}

}  // namespace omvela::app
