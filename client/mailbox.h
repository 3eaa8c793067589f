#pragma once
// The two locked mailboxes the render bridge hands requests through: a queue of at most
// N records that its taker empties at once (further records are dropped while it is
// full), and a slot that keeps the newest posted record until it is taken.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <mutex>

namespace client {

template <class T, int N>
class MailQueue {
 public:
  // fill(T&) writes one more record under the lock; nothing happens while N wait.
  template <class Fill>
  void push(Fill&& fill) {
    std::lock_guard lock(mutex_);
    if (count_ < N) fill(items_[count_++]);
  }
  // Copies the waiting records into out (room for N) and empties the queue.
  uint16_t take(T* out) {
    std::lock_guard lock(mutex_);
    const uint16_t n = count_;
    std::copy_n(items_.begin(), n, out);
    count_ = 0;
    return n;
  }

 private:
  std::array<T, N> items_{};
  uint16_t count_ = 0;
  std::mutex mutex_;
};

template <class T>
class MailSlot {
 public:
  // fill(T&) writes the record under the lock, over one not yet taken.
  template <class Fill>
    requires std::invocable<Fill, T&>
  void post(Fill&& fill) {
    std::lock_guard lock(mutex_);
    fill(value_);
    pending_ = true;
  }
  void post(const T& value) {
    post([&](T& slot) { slot = value; });
  }
  // When a record waits: copies it into out, empties the slot and returns true.
  bool take(T& out) {
    std::lock_guard lock(mutex_);
    if (!pending_) return false;
    out = value_;
    pending_ = false;
    return true;
  }

 private:
  T value_{};
  bool pending_ = false;
  std::mutex mutex_;
};

}  // namespace client
