#include "cli/src/print/output.hpp"

#include <cstdio>
#include <mutex>

namespace omvela::cli {
namespace {

std::mutex& output_lock() {
  static std::mutex lock;
  return lock;
}

void write_to(std::FILE* file, std::string_view text) {
  std::lock_guard guard(output_lock());
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace

void write_stdout(std::string_view text) { write_to(stdout, text); }
void write_stderr(std::string_view text) { write_to(stderr, text); }

}  // namespace omvela::cli
