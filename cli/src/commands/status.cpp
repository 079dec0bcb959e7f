#include "cli/src/commands/commands.hpp"
#include "cli/src/commands/discover.hpp"
#include "client/src/lib/async/task_group.hpp"
#include "client/src/lib/file_limit.hpp"
#include "client/src/lib/text.hpp"
#include "cli/src/lib/logging.hpp"
#include "cli/src/print/output.hpp"
#include "cli/src/print/status_text.hpp"
#include "client/src/session/session.hpp"
#include "client/src/unit/name.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace omvela::cli {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A loop takes at least this many units before another one gets any: a unit's task
// mostly waits for its unit, and a loop with more of them sleeps and wakes less often.
// Measured with 200 simulated units on a busy machine of eight processors, 60 runs of
// each in turns: four loops took about a fifth less processor time than eight and
// finished about a sixth sooner; one loop took a sixth less processor time than four
// but finished a tenth later.
constexpr std::size_t kUnitsPerLoop = 50;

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
  if (task.names_wanted) {
    // A unit whose module gives no name is listed without one.
    if (auto name = co_await unit::read_unit_name(task.xpico, task.addr.address())) result.name = std::move(*name);
  }
  co_return result;
}

// What one unit adds to the output, written by its own task, so that the units' texts
// are written side by side and not one after another once all have answered.
struct UnitOutput {
  std::string text;
  std::optional<UnitReport> report;
  bool out_of_descriptors = false;
};

UnitOutput output_of(UnitResult r) {
  if (!r.outcome) {
    return {fmt::format("{}: {}\n\n", endpoint_text(r.addr), r.outcome.error()), std::nullopt,
            file_limit::exhausted(r.outcome.error())};
  }
  UnitReading& reading = *r.outcome;
  return {unit_status_text(r.addr, r.name, reading.hmi, reading.omvela, reading.protocol, reading.state),
          UnitReport{std::move(r.name), r.addr, std::move(reading.state)}};
}

asio::awaitable<void> fill_slot(std::shared_ptr<std::vector<UnitOutput>> slots, UnitTask task) {
  const std::size_t position = task.position;
  (*slots)[position] = output_of(co_await query_unit(std::move(task)));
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
  // The tasks are spread over the runtime's loops and each fills its own slot; the flow
  // waits for all of them, so no task outlives it.
  auto ex = co_await asio::this_coro::executor;
  const std::size_t count = addrs.size();
  auto slots = std::make_shared<std::vector<UnitOutput>>(count);
  std::vector<UnitTask> each;
  each.reserve(count);
  for (std::size_t i = 0; i < count; ++i) each.push_back(UnitTask{i, addrs[i], session_options(ctx), !args.no_names, ctx.xpico()});
  async::TaskGroup tasks;
  tasks.spawn_each(ex, count, [slots, each = std::move(each)](std::size_t i, const auto&) { return fill_slot(slots, each[i]); },
                   kUnitsPerLoop);
  if (auto error = co_await tasks.wait()) co_return fail(Failure(exception_text(error)));
  std::vector<UnitOutput> outputs = std::move(*slots);

  std::vector<std::string_view> out;
  out.reserve(outputs.size() + 1);
  std::vector<UnitReport> tree;
  std::size_t short_of_descriptors = 0;
  for (UnitOutput& o : outputs) {
    out.push_back(o.text);
    if (o.report) tree.push_back(std::move(*o.report));
    short_of_descriptors += o.out_of_descriptors ? 1 : 0;
  }
  if (short_of_descriptors > 0) {
    log::warn(kLogTarget, "{} of {} units could not be reached: {}", short_of_descriptors, count,
              file_limit::shortage_reason());
  }
  std::string tree_text;
  if (tree.size() > 1) tree_text = system_tree_text(tree);
  out.push_back(tree_text);
  write_stdout(out);
  co_return Outcome<void>{};
}

}  // namespace omvela::cli
