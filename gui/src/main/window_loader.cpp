// The app face of the executable. The window code and the GTK and WebKit libraries
// under it are some 170 shared libraries: loading them costs a console command far
// more than its own work. So they live in a module stored inside the executable (the
// release stays one file) and are loaded from memory only when the window opens.
//
// The module and the executable share one C++ runtime, but the backend is called from
// WebKit's and GTK's C callbacks, through which no exception may unwind: the guard
// below keeps the backend's exceptions on this side.
#include "gui/src/main/run_app.hpp"
#include "client/src/lib/log.hpp"
#include "gui/src/shell/run_window.hpp"

#include <fmt/format.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// The module's bytes, placed by the build (window_module_data.cpp).
extern "C" const unsigned char omvela_window_module_start[];
extern "C" const unsigned char omvela_window_module_end[];

namespace omvela::app {
namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "error while starting Omvela: %s\n", why.c_str());
  return kStartFailed;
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
  const int fd = memfd_create("omvela-window", MFD_CLOEXEC);
  if (fd < 0) return fail(fmt::format("cannot hold the window module: {}", std::strerror(errno)));
  const unsigned char* at = omvela_window_module_start;
  while (at < omvela_window_module_end) {
    const ssize_t n = write(fd, at, static_cast<std::size_t>(omvela_window_module_end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      return fail(fmt::format("cannot hold the window module: {}", std::strerror(error)));
    }
    at += n;
  }
  // Loaded for the life of the process: the window's libraries cannot be unloaded.
  void* module = dlopen(fmt::format("/proc/self/fd/{}", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
  if (!module) return fail(fmt::format("cannot load the window: {}", dlerror()));
  auto* run = reinterpret_cast<decltype(&omvela_window_run)>(dlsym(module, "omvela_window_run"));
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
  return run(argc, argv, &guarded);
}

}  // namespace omvela::app
