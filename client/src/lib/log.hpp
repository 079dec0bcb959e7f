#pragma once
// Structured logging: every event has a level and a target ("omvela::wire",
// "omvela_client::session", ...). A filter written as directives ("warn",
// "info,omvela::wire=trace") decides what is written; the sink is standard error
// for the console, standard output for the app, or a test's capture.
#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// A parsed filter. Each directive is an optional target prefix and a level; the
// directive with the longest matching target wins, the bare level is the default.
class Filter {
 public:
  struct Directive {
    std::string target;  // empty: the default for every target
    Level level;
  };

  // Returns nothing when the text is not a valid filter.
  static std::optional<Filter> parse(std::string_view text);
  static Filter at(Level level);

  Level level_for(std::string_view target) const;
  Level max_level() const;

 private:
  std::vector<Directive> directives_;
};

// The variable whose filter replaces the one a face picks from its own flags.
inline constexpr std::string_view kFilterEnv = "OMVELA_LOG";

// OMVELA_LOG's value in the process environment.
std::optional<std::string> filter_env();

// The environment's filter when it is set and parses, else the face's own
// (`fallback`, e.g. "warn"), else warnings only.
Filter choose_filter(const std::optional<std::string>& env_text, std::string_view fallback);

// Where formatted events go.
enum class Output { Stderr, Stdout };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Whether log lines carry colour escapes: only for a person reading them on a
// terminal, so that a log file or a pipe holds plain text, and never when NO_COLOR
// holds a value (set but empty counts as unset).
bool colour_wanted(bool terminal, const std::optional<std::string>& no_color);
// The same rule for this process's standard output or error and its environment.
bool colour_for(Output output);

void set_filter(Filter filter);
void set_output(Output output, bool colour = false);
// Replaces the output with a sink of the caller's; an empty sink restores the output.
void set_sink(Sink sink);

// Neither throws: a line that cannot be written is dropped. The window logs from GTK's
// and WebKit's C callbacks, through which no exception may unwind.
bool enabled(Level level, std::string_view target) noexcept;
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <class... Args>
void event(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(Level::Trace, target, format, std::forward<Args>(args)...);
}

// Collects log lines while it lives; for tests. Lines read "LEVEL target: message".
class Capture {
 public:
  explicit Capture(Filter filter = Filter::at(Level::Trace));
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace omvela::log
