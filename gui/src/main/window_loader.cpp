// The app face of the executable. The window code and the GTK and WebKit libraries
// under it are some 170 shared libraries: loading them costs a console command far
// more than its own work. So they live in a module stored inside the executable (the
// release stays one file) and are loaded only when the window opens: from a memory
// file, or, where the system refuses to run code from one (a sandbox that denies
// memfd_create, vm.memfd_noexec), from a copy in a private folder that is removed as
// soon as the module is mapped.
//
// The module and the executable share one C++ runtime, but the backend is called from
// WebKit's and GTK's C callbacks, through which no exception may unwind: the guard
// below keeps the backend's exceptions on this side.
#include "gui/src/main/run_app.hpp"
#include "client/src/lib/log.hpp"
#include "gui/src/main/app_logging.hpp"
#include "gui/src/main/face.hpp"
#include "gui/src/shell/one_app.hpp"
#include "gui/src/shell/run_window.hpp"

#include <fmt/format.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <vector>

// The module's bytes, placed by the build (window_module_data.cpp).
extern "C" const unsigned char omvela_window_module_start[];
extern "C" const unsigned char omvela_window_module_end[];

namespace omvela::app {
namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "error while starting Omvela: %s\n", why.c_str());
  return kStartFailed;
}

std::string errno_text(int error) { return std::strerror(error); }

// Copies the stored module into `fd`.
std::expected<void, std::string> write_module(int fd) {
  const unsigned char* at = omvela_window_module_start;
  while (at < omvela_window_module_end) {
    const ssize_t n = write(fd, at, static_cast<std::size_t>(omvela_window_module_end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) return std::unexpected(std::string("nothing written"));
    at += n;
  }
  return {};
}

// Loaded for the life of the process: the window's libraries cannot be unloaded.
std::expected<void*, std::string> open_module(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return std::unexpected(std::string(why ? why : "cannot be loaded"));
  }
  return module;
}

std::expected<void*, std::string> load_from_memory() {
  const int fd = memfd_create("omvela-window", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_module(fd);
  auto module = written ? open_module(fmt::format("/proc/self/fd/{}", fd))
                        : std::expected<void*, std::string>(std::unexpected(written.error()));
  close(fd);
  return module;
}

// A folder only this user can enter, so nobody can swap the file between its writing
// and its loading; both are gone once the module is mapped.
std::expected<void*, std::string> load_from_folder(const std::string& base) {
  std::string folder = base + "/omvela-window-XXXXXX";
  if (!mkdtemp(folder.data())) return std::unexpected(errno_text(errno));
  const std::string path = folder + "/libomvela_window.so";
  std::expected<void*, std::string> module = std::unexpected(std::string());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    module = std::unexpected(errno_text(errno));
  } else {
    auto written = write_module(fd);
    // A file system that fails on close may not hold what was written.
    if (close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
    module = written ? open_module(path) : std::unexpected(written.error());
    unlink(path.c_str());
  }
  rmdir(folder.c_str());
  return module;
}

// The folders a private copy may go to: the user's runtime folder, then the temporary one.
std::vector<std::string> private_folders() {
  std::vector<std::string> folders;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') folders.emplace_back(runtime);
  const char* temporary = std::getenv("TMPDIR");
  const std::string last = temporary && temporary[0] == '/' ? temporary : "/tmp";
  if (folders.empty() || folders.front() != last) folders.push_back(last);
  return folders;
}

// The module, or each way's reason for failing.
std::expected<void*, std::string> load_window_module() {
  auto module = load_from_memory();
  if (module) return module;
  std::string reasons = fmt::format("from memory: {}", module.error());
  for (const auto& folder : private_folders()) {
    module = load_from_folder(folder);
    if (module) return module;
    reasons += fmt::format("; from {}: {}", folder, module.error());
  }
  return std::unexpected(reasons);
}

// The backend as the window sees it: a call that throws is answered with the error, and
// the exit hook's failure is logged; neither unwinds into the window's event loop.
class GuardedBackend final : public Backend {
 public:
  explicit GuardedBackend(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {}

  void invoke(std::string_view command, Json args, AnswerFn answer) override {
    try {
      inner_->invoke(command, std::move(args), answer);
    } catch (const std::exception& e) {
      answer(std::unexpected(fmt::format("internal error: {}", e.what())));
    } catch (...) {
      answer(std::unexpected(std::string("internal error")));
    }
  }

  void on_exit() override {
    try {
      inner_->on_exit();
    } catch (const std::exception& e) {
      log::error("omvela::shell", "the exit hook failed: {}", e.what());
    } catch (...) {
      log::error("omvela::shell", "the exit hook failed");
    }
  }

 private:
  std::unique_ptr<Backend> inner_;
};

}  // namespace

int run_app(int argc, char** argv, const BackendFactory& make_backend) {
  // Set up here, before the module loads: the module logs through the executable's.
  setup_app_logging();
  // Before the window's libraries load: a later start only hands over and ends.
  const std::vector<std::string> args(argv, argv + argc);
  auto claim = claim_app(app_data_folder(), Knock{.startup_id = launch_startup_id(), .demo = wants_demo(args)});
  if (claim.start == Start::Shown) return 0;
  if (claim.start == Start::Refused) return fail(claim.reason);
  if (claim.start == Start::AlreadyOpen) {
    std::printf("%.*s\n", static_cast<int>(kAlreadyOpen.size()), kAlreadyOpen.data());
    return 0;
  }
  auto module = load_window_module();
  if (!module) return fail(fmt::format("cannot load the window: {}", module.error()));
  auto* run = reinterpret_cast<decltype(&omvela_window_run)>(dlsym(*module, "omvela_window_run"));
  if (!run) return fail("the window module has no entry");
  // Without a backend the window does not open: the reason is already on standard error.
  const BackendFactory guarded = [&make_backend](Host& host, const std::vector<std::string>& args)
      -> std::unique_ptr<Backend> {
    try {
      if (auto backend = make_backend(host, args)) return std::make_unique<GuardedBackend>(std::move(backend));
      fail("the backend could not be built");
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("the backend could not be built");
    }
    return nullptr;
  };
  return run(argc, argv, &guarded, claim.door.get());
}

}  // namespace omvela::app
