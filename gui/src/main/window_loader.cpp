// The app face of the executable. The window code and the GTK and WebKit libraries
// under it are some 170 shared libraries: loading them costs a console command far
// more than its own work. So they live in a module stored inside the executable (the
// release stays one file) and are loaded from memory only when the window opens.
#include "gui/src/main/run_app.hpp"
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

constexpr int kStartFailed = 101;

int fail(const std::string& why) {
  std::fprintf(stderr, "error while starting Omvela: %s\n", why.c_str());
  return kStartFailed;
}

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
  return run(argc, argv, &make_backend);
}

}  // namespace omvela::app
