#pragma once
// Work handed to the GTK main loop from any thread, run there in the order it was
// posted, and the backend's events on their way to the page. A thousand units send a
// thousand events a second: one call into the page for each would keep the page busy
// with the calls alone, so events wait here and reach the page together, at most once
// every kEventPause, in the order they were emitted. Answers share the inbox: the events
// waiting when an answer's task runs go to the page first, so an event emitted before
// an answer reaches the page before that answer.
#include "gui/src/shell/bridge_message.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace omvela::shell {

// About one frame of a 60 Hz display: the page draws at most once a frame anyway.
inline constexpr std::chrono::milliseconds kEventPause{16};

class Inbox : public std::enable_shared_from_this<Inbox> {
 public:
  using Task = std::function<void()>;
  // Runs on the loop's thread with the waiting events: the text of their JSON array
  // (see EventBatch) and how many they are.
  using Deliver = std::function<void(std::string batch, std::size_t count)>;

  explicit Inbox(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Any thread. After close() the task is dropped and the post fails.
  bool post(Task task);
  // Any thread: one event's entry (event_entry). After close() it is dropped and the
  // post fails.
  bool post_event(std::string_view entry);
  // The window is gone: nothing more runs and no event is delivered.
  void close();

 private:
  static int drain(void* data);
  static int deliver_due(void* data);
  // On the loop's thread: hands every waiting event to the page.
  void flush_events();

  Deliver deliver_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  EventBatch events_;
  bool scheduled_ = false;
  bool timer_armed_ = false;
  bool closed_ = false;
};

}  // namespace omvela::shell
