#include "gui/src/shell/run_window.hpp"

#include "gui/src/shell/shell_config.hpp"
#include "gui/src/shell/window.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <optional>

namespace omvela::app {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<shell::ShellConfig> config;
};

void* build_config(void* data) {
  auto& job = *static_cast<ConfigJob*>(data);
  pthread_setname_np(pthread_self(), "shell-config");
  job.config = shell::build_shell_config();
  return nullptr;
}

int stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  return kStartFailed;
}

}  // namespace

int run_window(int argc, char** argv, const BackendFactory& make_backend, AppDoor* door) {
  // Building the configuration unpacks the page's documents: it gets a thread with a
  // roomy stack of its own, and the app waits for it.
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.config) return stop("the generated shell configuration failed during creation");

  auto shell = shell::Shell::create(std::move(*job.config), argc, argv);
  if (!shell) return stop(fmt::format("error while starting Omvela: {}", shell.error()));
  return (*shell)->run(make_backend, std::vector<std::string>(argv, argv + argc), door);
}

}  // namespace omvela::app

// What the executable looks up once it has loaded the window module.
extern "C" __attribute__((visibility("default"))) int omvela_window_run(int argc, char** argv,
                                                                       const omvela::app::BackendFactory* make_backend,
                                                                       omvela::app::AppDoor* door) {
  // A failure the window could not handle still ends the app with its reason and code.
  try {
    return omvela::app::run_window(argc, argv, *make_backend, door);
  } catch (const std::exception& e) {
    return omvela::app::stop(fmt::format("error while running Omvela: {}", e.what()));
  } catch (...) {
    return omvela::app::stop("error while running Omvela");
  }
}
