#pragma once
// A bounded single-producer, single-consumer hand-off. The producer never
// waits: a full queue, or a consumer that has gone, refuses the item.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tonvik {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  /// False when the queue is full or the receiver has gone.
  bool try_send(T item) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }

  /// The sending end is done: the receiver drains what is queued, then sees the end.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    ready_.notify_one();
  }

  /// The receiving end is done: later sends fail.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

  /// The next item, waiting for it; nullopt once the sender has closed and
  /// everything queued has been taken.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace tonvik
