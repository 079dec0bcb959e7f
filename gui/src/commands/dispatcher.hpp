#pragma once
// The page's sixteen commands: matched by exact name, the quick ones answered on the
// calling thread, the rest started as tasks that answer when they end.
#include "gui/src/app/host.hpp"
#include "gui/src/commands/command.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <string>

namespace omvela::app {

// One call from the page.
struct Invocation {
  std::string command;
  Json args;
  AnswerFn answer;
};

// True when the name is one of the sixteen: the call is then answered by the command.
// False leaves the call unanswered; the caller rejects it with `not_found_text`.
bool invoke_handler(Invocation& call, const CommandState& state, const boost::asio::any_io_executor& executor);

std::string not_found_text(std::string_view command);

}  // namespace omvela::app
