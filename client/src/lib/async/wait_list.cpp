#include "client/src/lib/async/wait_list.hpp"

#include <boost/asio/error.hpp>

namespace omvela::async {

WaitList::~WaitList() {
  for (Node* n = first_; n != nullptr;) {
    Node* next = n->next;
    n->drop();
    n = next;
  }
}

void WaitList::push(Node* node) {
  node->prev = last_;
  node->next = nullptr;
  if (last_ != nullptr) {
    last_->next = node;
  } else {
    first_ = node;
  }
  last_ = node;
}

void WaitList::notify_all() {
  Node* woken = nullptr;
  {
    std::lock_guard lock(mutex);
    woken = std::exchange(first_, nullptr);
    last_ = nullptr;
  }
  while (woken != nullptr) {
    Node* next = woken->next;
    woken->complete({});
    woken = next;
  }
}

void WaitList::cancel(std::uint64_t id) {
  Node* found = nullptr;
  {
    std::lock_guard lock(mutex);
    for (Node* n = first_; n != nullptr; n = n->next) {
      if (n->id != id) continue;
      (n->prev ? n->prev->next : first_) = n->next;
      (n->next ? n->next->prev : last_) = n->prev;
      found = n;
      break;
    }
  }
  if (found != nullptr) found->complete(asio::error::operation_aborted);
}

}  // namespace omvela::async
