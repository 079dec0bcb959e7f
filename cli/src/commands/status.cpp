#include "commands/commands.hpp"
#include "commands/discover.hpp"
#include "lib/async/strand.hpp"
#include "lib/text.hpp"
#include "print/output.hpp"
#include "print/status_text.hpp"
#include "session/session.hpp"
#include "xpico/client.hpp"
#include "xpico/name_file.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace omvela::cli {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A unit's Wi-Fi module gets this long for the login and the name file together.
constexpr auto kNameLimit = std::chrono::seconds(3);

// What one unit's task is given: its own copies, nothing shared with the others.
struct UnitTask {
  std::size_t position = 0;
  tcp::endpoint addr;
  SessionOptions options;
  bool names_wanted = true;
  XpicoArgs xpico;
};

struct UnitReading {
  Version hmi;
  Version omvela;
  Protocol protocol = Protocol::V4_0;
  UnitState state;
};

struct UnitResult {
  std::size_t position = 0;
  tcp::endpoint addr;
  std::optional<std::string> name;
  Result<UnitReading> outcome = UnitReading{};
};

asio::awaitable<std::optional<std::string>> read_name(const UnitTask& task) {
  // The module's own limits are cut to the same 3 s, so the name read ends in time
  // even where the race below cannot cut it short.
  xpico::XpicoOptions limits;
  limits.connect = limits.request = limits.name_file = kNameLimit;
  auto client = xpico::XpicoClient::create(task.addr.address(), task.xpico.http_port, task.xpico.xpico_user,
                                           task.xpico.xpico_password, limits);
  if (!client) co_return std::nullopt;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, kNameLimit);
  auto first = co_await (xpico::read_name_file(*client) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return std::nullopt;
  auto& file = std::get<0>(first);
  if (!file) co_return std::nullopt;
  co_return std::move(file->name);
}

// Never fails as a whole: whatever goes wrong with the unit ends up in the result.
asio::awaitable<UnitResult> query_unit(UnitTask task) {
  UnitResult result{task.position, task.addr, std::nullopt, UnitReading{}};
  {
    auto session = co_await Session::connect(task.addr, task.options);
    if (!session) {
      result.outcome = fail(session.error());
      co_return result;
    }
    if (auto read = co_await session->read_status(); !read) {
      result.outcome = fail(read.error());
      co_return result;
    }
    result.outcome = UnitReading{session->hmi(), session->omvela(), session->protocol(), session->snapshot()};
  }  // The session closes here, before the module is asked for the name.
  if (task.names_wanted) result.name = co_await read_name(task);
  co_return result;
}

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("a unit's task ended abnormally: {}", ex.what());
  } catch (...) {
    return "a unit's task ended abnormally";
  }
}

}  // namespace

Flow run_status(CommandContext& ctx, const StatusArgs& args) {
  std::vector<tcp::endpoint> addrs;
  if (!args.targets.empty()) {
    auto parsed = parse_targets(args.targets);
    if (!parsed) co_return fail(parsed.error());
    addrs = std::move(*parsed);
  } else {
    auto found = co_await discover_units(args.discover);
    if (!found) co_return fail(found.error());
    if (found->empty()) co_return fail(Failure("no units found (pass addresses to skip discovery)"));
    for (const DiscoveredUnit& unit : *found) addrs.emplace_back(unit.ip, kUnitPort);
  }

  // Every unit at once: a slow or absent unit costs its own time-outs, not the others'.
  // Each task runs on a strand of its own, fills its own slot and reports its
  // index; the flow waits for all of them, so no task outlives it.
  auto ex = co_await asio::this_coro::executor;
  const std::size_t count = addrs.size();
  std::vector<std::optional<UnitResult>> slots(count);
  std::vector<std::exception_ptr> errors(count);
  auto done = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>>(
      ex, count);
  for (std::size_t i = 0; i < count; ++i) {
    UnitTask task{i, addrs[i], session_options(ctx), !args.no_names, ctx.xpico()};
    asio::co_spawn(async::fresh_strand(ex), query_unit(std::move(task)),
                   [&slots, &errors, done, i](std::exception_ptr e, UnitResult r) {
                     if (e) {
                       errors[i] = e;
                     } else {
                       slots[i] = std::move(r);
                     }
                     done->try_send(boost::system::error_code{}, i);
                   });
  }
  for (std::size_t k = 0; k < count; ++k) co_await done->async_receive(asio::use_awaitable);
  for (const std::exception_ptr& e : errors) {
    if (e) co_return fail(Failure(exception_text(e)));
  }
  std::vector<UnitResult> results;
  results.reserve(count);
  for (auto& slot : slots) results.push_back(std::move(*slot));

  std::string out;
  std::vector<UnitReport> tree;
  for (UnitResult& r : results) {
    if (!r.outcome) {
      out += fmt::format("{}: {}\n\n", endpoint_text(r.addr), r.outcome.error());
      continue;
    }
    UnitReading& reading = *r.outcome;
    out += unit_status_text(r.addr, r.name, reading.hmi, reading.omvela, reading.protocol, reading.state);
    tree.push_back(UnitReport{std::move(r.name), r.addr, std::move(reading.state)});
  }
  if (tree.size() > 1) out += system_tree_text(tree);
  write_stdout(out);
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
