#pragma once
// The lock-free queues between threads: moodycamel's multi-producer queue with implicit
// (per-thread) producers, made with room for 1,024 elements and bounded there, so a
// producer that runs ahead of its consumer sees its enqueue refused instead of growing
// the queue without end. A refusal (full, or no memory for a new producer) is the
// caller's to log and, where it can, to retry.

#include <concurrentqueue/concurrentqueue.h>

#include <cstddef>

namespace core {

constexpr size_t kWorkQueueCapacity = 1024;

struct WorkQueueTraits : moodycamel::ConcurrentQueueDefaultTraits {
  // Per producer: each thread that enqueues may hold up to this many elements at once.
  static const size_t MAX_SUBQUEUE_SIZE = kWorkQueueCapacity;
};

template <class T>
class WorkQueue : public moodycamel::ConcurrentQueue<T, WorkQueueTraits> {
 public:
  WorkQueue() : moodycamel::ConcurrentQueue<T, WorkQueueTraits>(kWorkQueueCapacity) {}
};

}  // namespace core
