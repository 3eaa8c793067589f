#pragma once
// The lock-free queues between threads: moodycamel's multi-producer queue with implicit
// (per-thread) producers, made with room for 1,024 elements.
//
// WorkQueue grows past that room when a burst needs it (a region's worth of chunk posts
// in one flush), so its enqueue fails only when no memory or producer slot can be had.
// BoundedWorkQueue refuses once 1,024 elements of one producer wait: for results whose
// consumer may stall and whose producer keeps what was refused for a later attempt.
// Either way a refusal is the caller's to log and, where it can, to retry.

#include <concurrentqueue/concurrentqueue.h>

#include <cstddef>

namespace core {

constexpr size_t kWorkQueueCapacity = 1024;

struct BoundedQueueTraits : moodycamel::ConcurrentQueueDefaultTraits {
  static const size_t MAX_SUBQUEUE_SIZE = kWorkQueueCapacity;
};

template <class T>
class WorkQueue : public moodycamel::ConcurrentQueue<T> {
 public:
  WorkQueue() : moodycamel::ConcurrentQueue<T>(kWorkQueueCapacity) {}
};

template <class T>
class BoundedWorkQueue : public moodycamel::ConcurrentQueue<T, BoundedQueueTraits> {
 public:
  BoundedWorkQueue() : moodycamel::ConcurrentQueue<T, BoundedQueueTraits>(kWorkQueueCapacity) {}
};

}  // namespace core
