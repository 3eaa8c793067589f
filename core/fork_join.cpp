/*
 * Shares the calls of one job between the caller and a fixed set of helper threads. run publishes
 * the job under the mutex and wakes the helpers; everyone then claims indices from one atomic
 * counter until none remain.
 */
#include "core/fork_join.h"

#include <algorithm>

namespace core {

ForkJoin::ForkJoin(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { help(); });
}

ForkJoin::~ForkJoin() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ForkJoin::work(const std::function<void(size_t)>& fn, size_t n) {
  for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < n;) {
    fn(i);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
      // Without the lock, this notify could fall between the caller's test of the condition and
      // its sleep, and be lost.
      std::lock_guard lock(mutex_);
      done_.notify_all();
    }
  }
}

void ForkJoin::help() {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The generation differs from seen only for a new job, so a helper does not join the same one
    // twice.
    wake_.wait(lock, [&] { return stop_ || (job_ && generation_ != seen); });
    if (stop_) return;
    seen = generation_;
    const std::function<void(size_t)>* fn = job_;
    const size_t n = count_;
    ++busy_;  // the caller keeps the job alive until no helper holds it
    lock.unlock();
    work(*fn, n);
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void ForkJoin::run(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  if (threads_.empty() || n == 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &fn;
    count_ = n;
    // Resetting is possible because the previous run returned only after busy_ fell to zero.
    next_.store(0, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    ++generation_;
  }
  wake_.notify_all();
  work(fn, n);
  std::unique_lock lock(mutex_);
  // Every call made, and no late helper still about to claim one of this job.
  done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == n && busy_ == 0; });
  job_ = nullptr;
}

unsigned forkJoinHelpers() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With 16 cores, 8 is clamped to 4, giving 3 helpers; with 2 cores there are none and run loops
  // on the caller.
  return std::clamp(cores / 2, 1u, 4u) - 1;
}

}  // namespace core
