#pragma once
// What the app's backend needs of the window it runs behind, and what the window
// needs of the backend. The GTK shell and the headless bridge harness both stand on
// these two interfaces, so the backend never knows which one it is talking to.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace omvela::app {

using Json = nlohmann::ordered_json;

// A page call's answer: its JSON value, or the error text the page receives as is.
using Answer = std::expected<Json, std::string>;
// Called exactly once per call, from any thread.
using AnswerFn = std::function<void(Answer)>;

// The shell side. Every member may be called from any thread.
class Host {
 public:
  virtual ~Host() = default;
  // Sends an event to the page. Events reach the page in the order of these calls.
  // Fails with the reason when the event cannot be delivered (the window is gone).
  virtual std::expected<void, std::string> emit(std::string_view event, Json payload) = 0;
  // Closes the app with this exit code, running the exit hook on the way.
  virtual void exit(int code) = 0;
};

// The backend side: one call from the page, by command name with its JSON arguments.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void invoke(std::string_view command, Json args, AnswerFn answer) = 0;
  // The shell is closing: hand over what must survive the app (a downloaded update).
  virtual void on_exit() {}
};

// How the shell gets its backend once the window is up, given the whole process
// argument list (the program's own path first); tests hand in a stand-in of their own.
using BackendFactory = std::function<std::unique_ptr<Backend>(Host&, const std::vector<std::string>&)>;

// The app's exit code when it cannot start: no window, no display, no backend.
inline constexpr int kStartFailed = 101;

}  // namespace omvela::app
