/*
 * Supplies steady time in nanoseconds from the installed source, or from std::chrono::steady_clock
 * when there is none, and sleeps towards deadlines on it.
 */
#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace core {
namespace {

int64_t realNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<ClockSource> g_source{nullptr};

}  // namespace

int64_t steadyNowNs() {
  ClockSource s = g_source.load(std::memory_order_acquire);
  return s ? s() : realNow();
}

double steadyNowSeconds() { return static_cast<double>(steadyNowNs()) * 1e-9; }

void setClockSource(ClockSource source) { g_source.store(source, std::memory_order_release); }

void sleepUntilNs(int64_t deadlineNs) {
  // A real sleep would not move an installed clock forward, so this may return before the deadline
  // and callers must check the time again.
  if (g_source.load(std::memory_order_acquire)) {
    std::this_thread::yield();
    return;
  }
  int64_t now = realNow();
  // A deadline already reached returns at once.
  if (deadlineNs > now) std::this_thread::sleep_for(std::chrono::nanoseconds(deadlineNs - now));
}

}  // namespace core
