#pragma once
// A value one thread writes and another reads without a lock. Each access is whole
// (a relaxed atomic): readers may see fields of one group from different iterations,
// which every consumer tolerates, but never half a value.

#include <atomic>

namespace client {

template <class T>
class SharedValue {
 public:
  constexpr SharedValue(T initial = T{}) : value_(initial) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T get() const { return value_.load(std::memory_order_relaxed); }
  void set(T v) { value_.store(v, std::memory_order_relaxed); }
  T exchange(T v) { return value_.exchange(v, std::memory_order_relaxed); }
  T increment() { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  std::atomic<T> value_;
  static_assert(std::atomic<T>::is_always_lock_free);
};

}  // namespace client
