#pragma once
// Standard output for results. Each call writes whole lines and flushes, so lines from
// a command that runs until Ctrl-C reach a pipe at once and never interleave.
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace omvela::cli {

// A failed or short write is kept, later results are dropped, and the handler (when
// one is set) is called once, so the command ends instead of writing into the void.
void write_stdout(std::string_view text);
// The parts one after another, as one write: a long result made of many pieces goes out
// without being joined first.
void write_stdout(std::span<const std::string_view> parts);
void write_stderr(std::string_view text);

// Why writing standard output failed, once it has; nothing while all went out.
std::optional<std::error_code> stdout_failure();
void on_stdout_failure(std::function<void()> handler);

}  // namespace omvela::cli
