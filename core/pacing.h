#pragma once
// Fixed-period loops (game threads, light worker, block-update worker) run at 30 Hz on
// absolute deadlines. A loop that falls more than 250 ms behind resets its deadline to
// now, so no burst of catch-up ticks follows; the loop logs that with its own line, once,
// and then a count at most every minute.

#include <cstdint>
#include <mutex>

namespace core {

constexpr int64_t kTickPeriodNs = 33'333'336;
constexpr int64_t kMaxLagNs = 250'000'000;

class TickPacer {
 public:
  explicit TickPacer(int64_t periodNs = kTickPeriodNs) : period_(periodNs) {}

  // The first tick runs at once.
  void start(int64_t nowNs) { deadline_ = nowNs; }

  // Call after each tick: the deadline moves on by one period. Returns the time to sleep
  // until (the new deadline) when it lies ahead. When the loop is more than 250 ms
  // behind, the deadline becomes now and *behindNs receives the lag; otherwise it is 0.
  int64_t advance(int64_t nowNs, int64_t* behindNs) {
    deadline_ += period_;
    *behindNs = 0;
    if (nowNs - deadline_ > kMaxLagNs) {
      *behindNs = nowNs - deadline_;
      deadline_ = nowNs;
    }
    return deadline_;
  }

  int64_t periodNs() const { return period_; }
  int64_t deadlineNs() const { return deadline_; }

 private:
  int64_t period_;
  int64_t deadline_ = 0;
};

// Says a loop's lag once, then at most one count a minute: a loaded machine that falls
// behind again and again must not fill the terminal and the log with the same line.
// Loops of one kind (a process's game threads) may share one report; it locks.
class LagReport {
 public:
  static constexpr int64_t kSummaryPeriodNs = 60'000'000'000;

  // A lag at nowNs: true for the first, which the caller says in full; later ones are
  // counted for the summary.
  bool noteLag(int64_t nowNs, int64_t behindNs) {
    std::lock_guard lock(mutex_);
    if (!said_) {
      said_ = true;
      lastLineNs_ = nowNs;
      return true;
    }
    ++unsaid_;
    if (behindNs > worstNs_) worstNs_ = behindNs;
    return false;
  }
  // True when lags went unsaid and the last line is a minute old: their count and the
  // largest of them; a new minute starts.
  bool takeSummary(int64_t nowNs, int64_t* count, int64_t* worstNs) {
    std::lock_guard lock(mutex_);
    if (unsaid_ == 0 || nowNs - lastLineNs_ < kSummaryPeriodNs) return false;
    *count = unsaid_;
    *worstNs = worstNs_;
    unsaid_ = 0;
    worstNs_ = 0;
    lastLineNs_ = nowNs;
    return true;
  }

 private:
  std::mutex mutex_;
  bool said_ = false;
  int64_t lastLineNs_ = 0;
  int64_t unsaid_ = 0;
  int64_t worstNs_ = 0;
};

}  // namespace core
