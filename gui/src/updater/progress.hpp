#pragma once
// The download's progress channel: unbounded, one sender (the download), one
// receiver (the updater's progress thread). The channel closes when the sender goes.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace omvela::app {

class ProgressChannel;

class ProgressSender {
 public:
  explicit ProgressSender(std::shared_ptr<ProgressChannel> channel) : channel_(std::move(channel)) {}
  ProgressSender(ProgressSender&&) noexcept = default;
  ProgressSender& operator=(ProgressSender&&) noexcept;
  ProgressSender(const ProgressSender&) = delete;
  ProgressSender& operator=(const ProgressSender&) = delete;
  ~ProgressSender();

  void send(std::int16_t percent);

 private:
  std::shared_ptr<ProgressChannel> channel_;
};

class ProgressReceiver {
 public:
  explicit ProgressReceiver(std::shared_ptr<ProgressChannel> channel) : channel_(std::move(channel)) {}
  // The next value; nothing once the channel is closed and drained.
  std::optional<std::int16_t> receive();

 private:
  std::shared_ptr<ProgressChannel> channel_;
};

class ProgressChannel {
 public:
  static std::pair<ProgressSender, ProgressReceiver> open();

 private:
  friend class ProgressSender;
  friend class ProgressReceiver;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::int16_t> values_;
  bool closed_ = false;
};

}  // namespace omvela::app
