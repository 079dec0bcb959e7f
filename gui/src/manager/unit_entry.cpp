/*
 * Guards one unit's data with a separate mutex per concern, so an emit in progress does not block
 * a change of state or session. Getters return copies made under the lock. The session task calls
 * `set_connecting`, then `set_failed`, or `put_session` and `set_online`; when a followed session
 * ends, it empties the slot and calls `set_error`.
 */
#include "manager/unit_entry.hpp"

#include "client/src/lib/text.hpp"

namespace omvela::app {

std::string shown_address(const boost::asio::ip::tcp::endpoint& addr) {
  if (addr.port() == kUnitPort) return addr.address().to_string();
  return endpoint_text(addr);
}

UnitEntry::UnitEntry(boost::asio::ip::tcp::endpoint a, bool is_demo, std::optional<boost::asio::ip::tcp::endpoint> module,
                     std::optional<std::string> name)
    : id(endpoint_text(a)), address(shown_address(a)), addr(a), module_addr(module), demo(is_demo) {
  state_.name = std::move(name);
  state_.connecting = true;  // its task is about to make the first attempt
}

EntryState UnitEntry::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void UnitEntry::set_name(std::string name) {
  std::lock_guard lock(state_mutex_);
  state_.name = std::move(name);
}

// Leaves `error` alone, so the last failure stays readable during the retry until `set_online`
// clears it or a new one replaces it.
void UnitEntry::set_connecting() {
  std::lock_guard lock(state_mutex_);
  state_.connecting = true;
}

void UnitEntry::set_online() {
  std::lock_guard lock(state_mutex_);
  state_.online = true;
  state_.connecting = false;
  state_.error.reset();
}

void UnitEntry::set_error(std::string text) {
  std::lock_guard lock(state_mutex_);
  state_.online = false;
  state_.error = std::move(text);
}

void UnitEntry::set_failed(const Error& error) {
  std::lock_guard lock(state_mutex_);
  state_.online = false;
  state_.connecting = false;
  state_.error = to_string(error);
}

std::optional<Session> UnitEntry::session() const {
  std::shared_lock lock(session_mutex_);
  return session_;
}

void UnitEntry::put_session(std::optional<Session> session) {
  std::unique_lock lock(session_mutex_);
  session_ = std::move(session);
}

// The session is copied out before `known_mutex_` is taken, so the two locks are never held
// together. Empty until a first session has been read.
std::optional<KnownFacts> UnitEntry::known_facts() {
  auto live = session();
  std::lock_guard lock(known_mutex_);
  if (live) known_ = KnownFacts{live->protocol(), live->hmi(), live->omvela(), live->snapshot()};
  return known_;
}

// `emit` runs with `emit_mutex_` held and the mutex is not recursive: it must not call `removed`
// or `mark_removed` on this entry.
void UnitEntry::emit_unless_removed(const std::function<void()>& emit) {
  std::lock_guard lock(emit_mutex_);
  if (!removed_) emit();
}

bool UnitEntry::mark_removed(const std::function<void()>& emit) {
  std::lock_guard lock(emit_mutex_);
  if (removed_) return false;
  removed_ = true;
  emit();
  return true;
}

bool UnitEntry::removed() const {
  std::lock_guard lock(emit_mutex_);
  return removed_;
}

void UnitEntry::keep_task(std::unique_ptr<async::TaskGroup> task) {
  std::lock_guard lock(task_mutex_);
  task_ = std::move(task);
}

// Leaves `task_` null, so a second call returns null.
std::unique_ptr<async::TaskGroup> UnitEntry::take_task() {
  std::lock_guard lock(task_mutex_);
  return std::move(task_);
}

}  // namespace omvela::app
