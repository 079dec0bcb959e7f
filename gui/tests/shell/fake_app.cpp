// The real shell in front of a small scripted backend, for driving the window in tests:
// two units, one command that always fails, a demo start that sends three events from
// a thread of its own before it answers, a search that sends a burst of events for one
// unit around its answer, and a restart that ends the app. Its throws show
// that no exception from the backend unwinds into the window's event loop: one command
// throws, the exit hook throws once it has run, and with --no-backend the backend is
// never built.
#include "gui/src/main/run_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using omvela::app::Json;

Json unit(int n, const char* name) {
  return Json{{"id", fmt::format("127.0.0.1:{}", 10000 + n)}, {"name", name}, {"kind", "RX"}, {"seq", n}};
}

class FakeBackend final : public omvela::app::Backend {
 public:
  explicit FakeBackend(omvela::app::Host& host) : host_(host) {}

  void invoke(std::string_view command, Json args, omvela::app::AnswerFn answer) override {
    if (command == "list_units") return answer(Json::array({unit(1, "Stage left"), unit(2, "Stage <right>")}));
    if (command == "apply") {
      workers_.emplace_back([args, answer] {
        answer(std::unexpected(fmt::format("unknown unit {}", args.value("id", std::string("?")))));
      });
      return;
    }
    if (command == "start_demo") {
      workers_.emplace_back([this, answer] {
        for (int n = 3; n <= 5; ++n) host_.emit("unit", unit(n, "Demo \"unit\" </script>"));
        answer(Json(nullptr));
      });
      return;
    }
    if (command == "find_units") {
      // As fast as a thread can send them: half before the answer, half after it.
      const int count = args.value("seconds", 0);
      workers_.emplace_back([this, answer, count] {
        for (int n = 0; n < count; ++n) {
          if (n == count / 2) answer(Json(count));
          auto view = unit(9, "Burst");
          view["seq"] = n;
          host_.emit("unit", std::move(view));
        }
        if (count <= 0) answer(Json(0));
      });
      return;
    }
    if (command == "wifi_restart") throw std::runtime_error("the scripted backend broke");
    if (command == "update_restart") {
      // The backend ends the app itself, from a thread of its own.
      workers_.emplace_back([this, answer] {
        answer(Json(nullptr));
        host_.exit(0);
      });
      return;
    }
    answer(std::unexpected(fmt::format("Command {} not found", command)));
  }

  void on_exit() override {
    std::puts("exit hook ran");
    std::fflush(stdout);
    throw std::runtime_error("the scripted exit hook broke");
  }

 private:
  omvela::app::Host& host_;
  std::vector<std::jthread> workers_;
};

}  // namespace

int main(int argc, char** argv) {
  return omvela::app::run_app(argc, argv, [](omvela::app::Host& host, const std::vector<std::string>& argv) {
    if (std::ranges::find(argv, "--no-backend") != argv.end()) throw std::runtime_error("no backend in this test");
    std::printf("backend built with %zu arguments\n", argv.size());
    std::fflush(stdout);
    return std::make_unique<FakeBackend>(host);
  });
}
