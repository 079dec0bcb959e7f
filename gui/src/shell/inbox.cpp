#include "gui/src/shell/inbox.hpp"

#include <glib.h>

namespace omvela::shell {

bool Inbox::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (scheduled_) return true;
  scheduled_ = true;
  // The idle source holds the inbox alive until it has run.
  auto* self = new std::shared_ptr<Inbox>(shared_from_this());
  g_idle_add_full(G_PRIORITY_DEFAULT, &Inbox::drain, self, [](void* data) { delete static_cast<std::shared_ptr<Inbox>*>(data); });
  return true;
}

void Inbox::close() {
  std::deque<Task> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

int Inbox::drain(void* data) {
  auto& self = *static_cast<std::shared_ptr<Inbox>*>(data);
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
    task();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace omvela::shell
