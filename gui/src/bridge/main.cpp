// omvela-bridge: the app's real backend behind a headless shell, for tests and tools.
// Standard input: one call a line, {"id": 7, "cmd": "add_unit", "args": {...}}.
// Standard output: one answer or event a line, in the order the backend produced
// them. Logs go to standard error, filtered by OMVELA_LOG.
#include "gui/src/backend/app_backend.hpp"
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

// The text of the top-level member `key` of a JSON object that has parsed, exactly as
// written (the last one, when the key is there twice, as the parser keeps it).
std::optional<std::string_view> member_text(std::string_view json, std::string_view key) {
  std::size_t i = 0;
  auto blank = [&] { return i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'); };
  auto skip_blanks = [&] {
    while (blank()) ++i;
  };
  auto skip_string = [&] {
    for (++i; i < json.size() && json[i] != '"'; ++i)
      if (json[i] == '\\') ++i;
    ++i;
  };
  auto skip_value = [&] {
    if (json[i] == '"') return skip_string();
    if (json[i] != '{' && json[i] != '[') {
      while (i < json.size() && json[i] != ',' && json[i] != '}' && !blank()) ++i;
      return;
    }
    for (std::size_t depth = 0; i < json.size();) {
      if (json[i] == '"') {
        skip_string();
        continue;
      }
      if (json[i] == '{' || json[i] == '[') ++depth;
      if ((json[i] == '}' || json[i] == ']') && --depth == 0) {
        ++i;
        return;
      }
      ++i;
    }
  };
  if (json.starts_with("\xEF\xBB\xBF")) i = 3;
  skip_blanks();
  if (i >= json.size() || json[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string_view> found;
  for (skip_blanks(); i < json.size() && json[i] == '"'; skip_blanks()) {
    const std::size_t key_at = i;
    skip_string();
    const auto written = json.substr(key_at, i - key_at);
    skip_blanks();
    ++i;  // ':'
    skip_blanks();
    const std::size_t value_at = i;
    skip_value();
    const auto value = json.substr(value_at, i - value_at);
    const bool same = written.find('\\') == std::string_view::npos
                          ? written.substr(1, written.size() - 2) == key
                          : Json::parse(written).get_ref<const std::string&>() == key;
    if (same) found = value;
    skip_blanks();
    if (i < json.size() && json[i] == ',') ++i;
  }
  return found;
}

// The call a line holds, or why it holds none. The answer carries the id exactly as the
// line wrote it: read as a number, 123456789012345678901234567890 would come back
// 1.2345678901234568e+29.
struct Call {
  std::string id;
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
  Call call{std::string(member_text(line, "id").value_or("null")), cmd->get<std::string>(), Json::object()};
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
