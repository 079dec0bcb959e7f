/*
 * Matches a page call to its entry in a fixed table and runs it in one of two ways, chosen by the
 * function pointer type the entry's variant holds. An inline command answers before invoke_handler
 * returns; a task command is spawned on a loop and its completion handler answers later. An
 * unknown name leaves the call untouched, so the caller still has the answer function to reject it
 * with.
 */
#include "gui/src/commands/dispatcher.hpp"

#include "client/src/lib/async/loops.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include <array>
#include <exception>
#include <variant>

namespace omvela::app {

namespace asio = boost::asio;

namespace {

struct Entry {
  std::string_view name;
  std::variant<InlineCommand, TaskCommand> run;
};

// Four commands only read or change memory and answer at once; the others may wait
// on units, modules or the update feed.
const std::array<Entry, 16> kCommands{{
    {"add_unit", &add_unit},
    {"list_units", &list_units},
    {"remove_unit", &remove_unit},
    {"update_status", &update_status},
    {"apply", &apply},
    {"link_units", &link_units},
    {"rename_unit", &rename_unit},
    {"wifi_status", &wifi_status},
    {"wifi_scan", &wifi_scan},
    {"wifi_apply", &wifi_apply},
    {"wifi_restart", &wifi_restart},
    {"start_demo", &start_demo},
    {"stop_demo", &stop_demo},
    {"find_units", &find_units},
    {"update_check", &update_check},
    {"update_restart", &update_restart},
}};

}  // namespace

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

Answer not_built(std::string_view command) { return std::unexpected(fmt::format("{} is not built yet", command)); }

bool invoke_handler(Invocation& call, const CommandState& state, const asio::any_io_executor& executor) {
  const Entry* entry = nullptr;
  for (const auto& e : kCommands) {
    if (e.name == call.command) entry = &e;
  }
  if (!entry) return false;
  if (const auto* quick = std::get_if<InlineCommand>(&entry->run)) {
    // Inline commands take the state by non-const reference, so they get a copy; its shared
    // pointers still reach the same manager and updater.
    CommandState own = state;
    call.answer((*quick)(own, call.args));
    return true;
  }
  // Nothing waits for the task or cancels it: it answers when it ends.
  auto task = std::get<TaskCommand>(entry->run);
  // The task takes its own state and args because `call` may be gone by the time it resumes. After
  // this, `call` has given up its args and its answer.
  asio::co_spawn(async::next_loop(executor), task(state, std::move(call.args)),
                 [answer = std::move(call.answer), name = call.command](std::exception_ptr failed, Answer result) {
                   // An exception that escaped the command: the page gets the command's name, and
                   // the exception's own text is dropped.
                   if (failed) {
                     answer(std::unexpected(fmt::format("internal error in {}", name)));
                   } else {
                     answer(std::move(result));
                   }
                 });
  return true;
}

}  // namespace omvela::app
