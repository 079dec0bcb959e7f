#include "gui/src/shell/inbox.hpp"

#include <glib.h>

namespace omvela::shell {
namespace {

using Holder = std::shared_ptr<Inbox>;

// The source holds the inbox alive until it has run. GLib's sources may be added from
// any thread; they run on the main loop.
void schedule(Holder self, GSourceFunc run, std::chrono::milliseconds delay) {
  auto* data = new Holder(std::move(self));
  const auto drop = [](void* d) { delete static_cast<Holder*>(d); };
  if (delay.count() == 0)
    g_idle_add_full(G_PRIORITY_DEFAULT, run, data, drop);
  else
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<unsigned>(delay.count()), run, data, drop);
}

}  // namespace

bool Inbox::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (scheduled_) return true;
  scheduled_ = true;
  schedule(shared_from_this(), &Inbox::drain, std::chrono::milliseconds(0));
  return true;
}

bool Inbox::post_event(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  events_.add(entry);
  // The timer runs only while events wait: an idle window costs nothing.
  if (timer_armed_) return true;
  timer_armed_ = true;
  schedule(shared_from_this(), &Inbox::deliver_due, kEventPause);
  return true;
}

void Inbox::close() {
  std::deque<Task> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
  events_.take();
}

void Inbox::flush_events() {
  std::string batch;
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || events_.empty()) return;
    count = events_.size();
    batch = events_.take();
  }
  deliver_(std::move(batch), count);
}

int Inbox::deliver_due(void* data) {
  auto& self = *static_cast<Holder*>(data);
  {
    std::lock_guard lock(self->mutex_);
    self->timer_armed_ = false;
  }
  self->flush_events();
  return G_SOURCE_REMOVE;
}

int Inbox::drain(void* data) {
  auto& self = *static_cast<Holder*>(data);
  std::deque<Task> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
    self->scheduled_ = false;
    if (self->closed_) return G_SOURCE_REMOVE;
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(self->mutex_);
      if (self->closed_) break;
    }
    // An answer, or the window closing, comes after every event emitted before it.
    self->flush_events();
    task();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace omvela::shell
