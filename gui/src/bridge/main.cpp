// omvela-bridge: the app's real backend behind a headless shell, for tests and tools.
// Standard input: one call a line, {"id": 7, "cmd": "add_unit", "args": {...}}.
// Standard output: one answer or event a line, in the order the backend produced
// them. Logs go to standard error, filtered by OMVELA_LOG.
#include "gui/src/app/app_backend.hpp"
#include "gui/src/bridge/line_host.hpp"
#include "gui/src/records/json_depth.hpp"
#include "client/src/lib/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using omvela::app::Json;

constexpr auto kAnswerWait = std::chrono::seconds(60);

void setup_logging() {
  namespace log = omvela::log;
  auto filter = log::Filter::at(log::Level::Warn);
  if (const char* env = std::getenv("OMVELA_LOG")) {
    if (auto parsed = log::Filter::parse(env)) filter = *parsed;
  }
  log::set_filter(filter);
  log::set_output(log::Output::Stderr);
}

// The call a line holds, or why it holds none.
struct Call {
  Json id;
  std::string cmd;
  Json args;
};
std::expected<Call, std::string> read_call(const std::string& line) {
  // Refused before parsing: the arguments are copied below, by recursion.
  if (auto why = omvela::json_depth_refusal(line)) return std::unexpected(std::move(*why));
  Json value;
  try {
    value = Json::parse(line);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("not JSON: ") + e.what());
  }
  if (!value.is_object()) return std::unexpected(std::string("a call is a JSON object"));
  auto id = value.find("id");
  if (id == value.end() || !(id->is_number() || id->is_string())) {
    return std::unexpected(std::string("a call needs an \"id\" that is a number or a text"));
  }
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return std::unexpected(std::string("a call needs a \"cmd\" text"));
  Call call{*id, cmd->get<std::string>(), Json::object()};
  if (auto args = value.find("args"); args != value.end()) {
    if (!args->is_object()) return std::unexpected(std::string("\"args\" must be a JSON object"));
    call.args = *args;
  }
  return call;
}

}  // namespace

int main(int argc, char** argv) {
  setup_logging();
  std::vector<std::string> args(argv, argv + argc);
  auto host = std::make_shared<omvela::app::LineHost>(stdout);
  auto backend = omvela::app::make_app_backend(host, args);

  std::string line;
  while (std::getline(std::cin, line)) {
    auto call = read_call(line);
    if (!call) {
      host->refuse_line(call.error());
      continue;
    }
    host->owe();
    backend->invoke(call->cmd, std::move(call->args),
                    [host, id = call->id](omvela::app::Answer answer) { host->answer(id, std::move(answer)); });
  }
  if (!host->wait_for_answers(kAnswerWait)) {
    omvela::log::warn("omvela", "leaving with answers still owed after {} s", kAnswerWait.count());
  }
  backend->on_exit();
  backend.reset();
  std::fflush(stdout);
  return 0;
}
