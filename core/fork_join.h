#pragma once
// A step's independent pieces of work shared out over a few helper threads: run() calls
// fn(0) .. fn(n - 1), each once, on the calling thread and the helpers, and returns when
// every call has. For work the caller must have done before it goes on (a driver step's
// batches to compress before they are sent), where a queue would only add the wait.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

class ForkJoin {
 public:
  explicit ForkJoin(unsigned helpers);
  ~ForkJoin();
  ForkJoin(const ForkJoin&) = delete;
  ForkJoin& operator=(const ForkJoin&) = delete;

  // Not reentrant: one caller at a time.
  void run(size_t n, const std::function<void(size_t)>& fn);
  unsigned helpers() const { return unsigned(threads_.size()); }

 private:
  void help();
  void work(const std::function<void(size_t)>& fn, size_t n);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0;
  uint64_t generation_ = 0;
  unsigned busy_ = 0;  // helpers holding the job
  bool stop_ = false;
  std::atomic<size_t> next_{0}, finished_{0};
  std::vector<std::thread> threads_;
};

// Helpers for a step's work beside the threads that already run: about half the cores
// less the caller, at most three.
unsigned forkJoinHelpers();

}  // namespace core
