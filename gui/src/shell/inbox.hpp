#pragma once
// Work handed to the GTK main loop from any thread, run there in the order it was
// posted. Backend answers and events share it, so an event emitted before an answer
// reaches the page before that answer.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace omvela::shell {

class Inbox : public std::enable_shared_from_this<Inbox> {
 public:
  using Task = std::function<void()>;

  // Any thread. After close() the task is dropped and the post fails.
  bool post(Task task);
  // The window is gone: nothing more runs.
  void close();

 private:
  static int drain(void* data);

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace omvela::shell
