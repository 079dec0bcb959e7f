/*
 * Decides at program start whether this process runs one of the framework's own commands, is
 * replaced by a newer installed version, or goes on as the app. run_startup_hook looks at the
 * first argument: with the hook prefix it dispatches to the install, uninstall or apply command
 * and returns its exit code; otherwise it tries apply_waiting_update and, when that gives an
 * executable, replaces the process with it. The apply command runs in a helper process, which must
 * see the old app end before it touches the install. Both update paths go through apply_release
 * and write their outcome to the layout's log.
 */
#include "gui/src/install/hook.hpp"

#include "build_settings.hpp"
#include "gui/src/install/apply.hpp"
#include "gui/src/install/layout.hpp"
#include "gui/src/install/uninstall.hpp"

#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <vector>

namespace omvela::install {

namespace {

void print_error(std::string_view text) { fmt::print(stderr, "error: {}\n", text); }

// Installs the running program, or FILE when given, under the version built into this program.
// Returns 2 for wrong arguments, 1 for a failed install and 0 on success.
int install_here(const Layout& layout, const std::vector<std::string>& args) {
  // The kernel's link to the running executable, which holds however the program was called.
  fs::path source = "/proc/self/exe";
  if (args.size() == 2 && args[0] == "--from") {
    source = args[1];
  } else if (!args.empty()) {
    print_error(fmt::format("{} takes only --from FILE", kHookInstall));
    return 2;
  }
  const std::string version = build::kVersion;
  if (auto done = install_version(layout, version, source); !done) {
    print_error(done.error());
    return 1;
  }
  fmt::print("Installed Omvela {} in {}.\nStart it from the applications menu or with {}\n", version,
             layout.root.string(), layout.current_executable().string());
  return 0;
}

int uninstall(const Layout& layout) {
  auto done = remove_install(layout);
  if (!done) {
    print_error(done.error());
    return 1;
  }
  fmt::print("{}", uninstall_report(layout, *done));
  return 0;
}

struct ApplyArgs {
  fs::path data;
  pid_t pid = 0;
  std::string version;
  bool restart = false;
  std::vector<std::string> restart_args;
};

// Reads options in any order; an unknown option, a missing value or a bad number gives nothing.
// For example, "--data D --pid 42 --version 1.2.0 --restart -- --x" sets restart and passes "--x"
// to the restarted app. An option given twice keeps its last value.
std::optional<ApplyArgs> read_apply_args(const std::vector<std::string>& args) {
  ApplyArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    // Everything after the separator belongs to the app to be restarted and is not read as an
    // option here.
    if (a == "--") {
      out.restart_args.assign(args.begin() + std::ptrdiff_t(i) + 1, args.end());
      break;
    }
    if (a == "--restart") {
      out.restart = true;
      continue;
    }
    // From here each option needs a value, so one that stands last is refused before the index
    // moves past the end.
    if (i + 1 == args.size()) return std::nullopt;
    const auto& v = args[++i];
    if (a == "--data") {
      out.data = v;
    } else if (a == "--pid") {
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out.pid);
      // The whole value must be a number: "42x" stops at the x and is refused.
      if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    } else if (a == "--version") {
      out.version = v;
    } else {
      return std::nullopt;
    }
  }
  // The pid stays 0 unless it is given, so this also catches a missing one. Zero and negative
  // values mean process groups to kill, not one process.
  if (out.data.empty() || out.pid <= 0 || !parse_version(out.version)) return std::nullopt;
  return out;
}

// The helper the app starts for a hand-over. It holds nothing of the app's: any
// socket or file it inherited is closed before it waits. It verifies the package with
// the key this program was built with, never with one it is handed: whoever can start
// it could hand it their own.
int apply_after_exit(const std::vector<std::string>& args, std::string_view public_key) {
  auto a = read_apply_args(args);
  if (!a) {
    print_error(fmt::format("{} needs --data DIR --pid PID --version VERSION", kHookApply));
    return 2;
  }
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  // The layout comes from --data and not from the environment, so the helper works on the install
  // that the caller named.
  auto layout = Layout::under(a->data);
  (void)wait_for_exit(a->pid);
  auto outcome = apply_release(layout, a->version, public_key);
  if (!outcome) {
    log_line(layout, fmt::format("Install of {} failed: {}", a->version, outcome.error()));
    print_error(outcome.error());
    return 1;
  }
  log_line(layout, *outcome == Applied::Installed ? fmt::format("{} installed", a->version)
                                                  : fmt::format("{} was already installed", a->version));
  // Reached after a fresh install and also when the version was already in place; a failed apply
  // has returned before this.
  if (a->restart) {
    auto started = start_detached(layout.current_executable(), a->restart_args);
    // The install stands even if this start fails; the exit code 1 tells of the start alone.
    if (!started) {
      log_line(layout, fmt::format("Start of {} failed: {}", a->version, started.error()));
      return 1;
    }
    log_line(layout, fmt::format("Started {}", a->version));
  }
  return 0;
}

}  // namespace

Checked<std::optional<fs::path>> apply_waiting_update(const Layout& layout, const fs::path& executable,
                                                      std::string_view public_key) {
  // Without a managed version for this executable there is nothing to replace, and an empty result
  // lets the caller go on as it is.
  auto version = managed_version(layout, executable);
  if (!version) return std::optional<fs::path>{};
  auto waiting = waiting_release(layout, *version);
  if (!waiting) return std::optional<fs::path>{};
  auto applied = apply_release(layout, waiting->version, public_key);
  if (!applied) {
    log_line(layout, fmt::format("Install of {} failed: {}", waiting->version, applied.error()));
    return std::unexpected(applied.error());
  }
  if (*applied == Applied::Installed) log_line(layout, fmt::format("{} installed at start", waiting->version));
  // Also returned when another copy applied the release first: this process still runs the older
  // version, so it should give way in that case too.
  return std::optional(layout.current_executable());
}

std::optional<int> run_startup_hook(int argc, char** argv) {
  return run_startup_hook(argc, argv, build::kUpdatePublicKey);
}

std::optional<int> run_startup_hook(int argc, char** argv, std::string_view public_key) {
  // The minimum keeps the range valid when argc is 0, where there is no program name to skip.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto layout = Layout::for_user();
  if (args.empty() || !std::string_view(args[0]).starts_with(kHookPrefix)) {
    // A release that finished downloading in an earlier run, never applied (the app
    // was killed, or its hand-over failed): install it and start it in our place.
    if (!layout) return std::nullopt;
    auto next = apply_waiting_update(*layout, "/proc/self/exe", public_key);
    if (next && *next) {
      // execv takes pointers to non-const characters but does not write through them. The new
      // version gets this process's arguments unchanged, and the list must end with a null
      // pointer.
      std::vector<char*> exec_args{const_cast<char*>((*next)->c_str())};
      for (int i = 1; i < argc; ++i) exec_args.push_back(argv[i]);
      exec_args.push_back(nullptr);
      ::execv((*next)->c_str(), exec_args.data());
      // Could not start it: this version runs on, the new one starts next time.
    }
    return std::nullopt;
  }
  const std::string command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Handled before the check for a layout, because this command brings its own data folder and
  // must work without one from the environment.
  if (command == kHookApply) return apply_after_exit(rest, public_key);
  if (command == kHookUpdated || command == kHookObsolete) return 0;
  // The prefix with an unknown ending counts as no command, so the app opens.
  if (command != kHookInstall && command != kHookUninstall) return std::nullopt;
  if (!layout) {
    print_error("no data folder: neither XDG_DATA_HOME nor HOME is set");
    return 1;
  }
  return command == kHookInstall ? install_here(*layout, rest) : uninstall(*layout);
}

}  // namespace omvela::install
