/*
 * Filters log lines and writes them to a sink or a standard stream, all through one process-wide
 * Logger. A line normally passes `enabled`, which tests an atomic maximum before it takes the lock
 * and asks the filter, and then `write`, which does not check the filter again. The setters take
 * the same lock exclusively, so a change waits for lines being written. Capture works by replacing
 * the global filter and sink for as long as it lives.
 */
#include "client/src/lib/log.hpp"

#include "client/src/lib/env.hpp"

#include <fmt/chrono.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

namespace omvela::log {
namespace {

// `mutex` guards the settings: writers share it and setters hold it alone. `write_mutex` is
// separate because several writers can hold the shared lock at once and would otherwise compete
// for the stream.
struct Logger {
  std::shared_mutex mutex;
  Filter filter = Filter::at(Level::Warn);
  // Repeats the filter's highest level so that `enabled` can turn down most detailed lines without
  // locking; `set_filter` must update both.
  std::atomic<int> max_level{static_cast<int>(Level::Warn)};
  Output output = Output::Stderr;
  bool colour = false;
  Sink sink;
  std::mutex write_mutex;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::ranges::all_of(target, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-'; });
}

// A target matches a directive when it is the directive's target or lies below it.
bool target_matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  // The "::" check keeps matches on whole segments: "omvela::wire" covers "omvela::wire::x" but
  // not "omvela::wired".
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::string_view colour_of(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    default: return "\x1b[35m";
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

// Splits at commas and trims spaces around each part. "info,omvela::wire=trace" becomes an empty
// target at Info and "omvela::wire" at Trace. One bad part rejects the whole text, while empty
// parts are skipped.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  bool has_default = false;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Level names are tried first, so a bare "debug" sets the default and is not taken as a
      // target. Any other valid bare word is a target at Trace.
      if (auto level = parse_level(part)) {
        filter.directives_.push_back({"", *level});
        has_default = true;
      } else if (valid_target(part)) {
        filter.directives_.push_back({std::string(part), Level::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    auto target = part.substr(0, eq);
    auto level = parse_level(part.substr(eq + 1));
    if (!valid_target(target) || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  if (filter.directives_.empty()) return std::nullopt;
  // A filter that names only targets still lets errors from all other targets through.
  if (!has_default) filter.directives_.push_back({"", Level::Error});
  return filter;
}

Filter Filter::at(Level level) {
  Filter filter;
  filter.directives_.push_back({"", level});
  return filter;
}

Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      if (!best) best = &d;
      else if (best->target.empty()) best = &d;  // the last bare level wins
      continue;
    }
    // Between equally long matches the later directive wins, because the comparison is <=. An
    // empty target has length 0, so a named match always replaces the default, whichever comes
    // first.
    if (target_matches(target, d.target) && (!best || best->target.size() <= d.target.size())) best = &d;
  }
  return best ? best->level : Level::Off;
}

Level Filter::max_level() const {
  Level max = Level::Off;
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

void set_filter(Filter filter) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  // The maximum is read before the filter is moved from on the next line.
  l.max_level = static_cast<int>(filter.max_level());
  l.filter = std::move(filter);
}

bool colour_wanted(bool terminal, const std::optional<std::string>& no_color) {
  return terminal && (!no_color || no_color->empty());
}

bool colour_for(Output output) {
  const int fd = output == Output::Stdout ? STDOUT_FILENO : STDERR_FILENO;
  return colour_wanted(isatty(fd) == 1, process_env("NO_COLOR"));
}

void set_output(Output output, bool colour) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.output = output;
  l.colour = colour;
}

void set_sink(Sink sink) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.sink = std::move(sink);
}

bool enabled(Level level, std::string_view target) noexcept {
  auto& l = logger();
  // A relaxed load is enough for this early test: a stale value can only misjudge a line logged
  // while the filter is changing.
  if (static_cast<int>(level) > l.max_level.load(std::memory_order_relaxed)) return false;
  try {
    std::shared_lock lock(l.mutex);
    return level <= l.filter.level_for(target);
  } catch (...) {
    return false;
  }
}

namespace {

void write_line(Level level, std::string_view target, std::string_view message) {
  auto& l = logger();
  std::shared_lock lock(l.mutex);
  // The sink runs under the shared lock, so it must not call the setters, which would wait for
  // that lock for ever. Several threads may be in it at once, so it has to guard its own data, as
  // Capture's does.
  if (l.sink) {
    l.sink(level, target, message);
    return;
  }
  // Cutting the time to microseconds makes %S print six decimals.
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::string line;
  if (l.colour) {
    line = fmt::format("\x1b[2m{:%Y-%m-%dT%H:%M:%S}Z\x1b[0m {}{:>5}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", now,
                       colour_of(level), level_name(level), target, message);
  } else {
    line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z {:>5} {}: {}\n", now, level_name(level), target, message);
  }
  // The line is already formatted, so the lock spans only the write and flush, and lines from
  // different threads do not mix.
  std::lock_guard guard(l.write_mutex);
  std::FILE* out = l.output == Output::Stdout ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    write_line(level, target, message);
  } catch (...) {
    // A sink that throws, or no memory for the line: the line is lost, nothing else.
  }
}

struct Capture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

// The sink holds its own share of the state, so the lines it appends to live as long as either the
// sink or the Capture.
Capture::Capture(Filter filter) : state_(std::make_shared<State>()) {
  set_filter(std::move(filter));
  set_sink([state = state_](Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(fmt::format("{} {}: {}", level_name(level), target, message));
  });
}

// Sets fixed defaults, an empty sink and Warn, and not what was in force before, so a Capture
// nested in another ends the outer one's collecting too.
Capture::~Capture() {
  set_sink({});
  set_filter(Filter::at(Level::Warn));
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy made under the lock, since other threads may still be appending.
  return state_->lines;
}

bool Capture::contains(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::any_of(state_->lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::optional<std::string> filter_env() { return process_env(kFilterEnv); }

// An environment text that does not parse is passed over silently in favour of `fallback`.
Filter choose_filter(const std::optional<std::string>& env_text, std::string_view fallback) {
  if (env_text)
    if (auto filter = Filter::parse(*env_text)) return *filter;
  if (auto filter = Filter::parse(fallback)) return *filter;
  return Filter::at(Level::Warn);
}

}  // namespace omvela::log
