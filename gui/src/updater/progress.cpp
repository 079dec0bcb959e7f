/*
 * Carries percentages between threads through a queue that both ends share; destroying or
 * replacing the sender closes it and wakes a waiting receiver.
 */
#include "gui/src/updater/progress.hpp"

namespace omvela::app {

std::pair<ProgressSender, ProgressReceiver> ProgressChannel::open() {
  auto channel = std::make_shared<ProgressChannel>();
  return {ProgressSender(channel), ProgressReceiver(channel)};
}

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    // `gone` takes the old channel and closes it on destruction; merely overwriting the pointer
    // would leave its receiver waiting.
    ProgressSender gone(std::move(*this));
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ProgressSender::~ProgressSender() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex_);
    channel_->closed_ = true;
  }
  channel_->ready_.notify_all();
}

void ProgressSender::send(std::int16_t percent) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex_);
    channel_->values_.push_back(percent);
  }
  channel_->ready_.notify_all();
}

std::optional<std::int16_t> ProgressReceiver::receive() {
  std::unique_lock lock(channel_->mutex_);
  channel_->ready_.wait(lock, [&] { return !channel_->values_.empty() || channel_->closed_; });
  // Values queued before the close come out first; empty here means closed.
  if (channel_->values_.empty()) return std::nullopt;
  auto value = channel_->values_.front();
  channel_->values_.pop_front();
  return value;
}

}  // namespace omvela::app
