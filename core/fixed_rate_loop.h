#pragma once
// The 30 Hz loop of the server's workers (game threads, light worker, block-update worker): ticks on absolute
// deadlines of the steady clock, one period apart, so a slow tick only delays the next
// one. A loop that falls more than 250 ms behind reports the lag once and starts over
// from now instead of running a burst of catch-up ticks.

#include <cstdint>

#include "core/clock.h"
#include "core/pacing.h"

namespace core {

// Runs tick() while keepRunning() holds, checked before every tick and while sleeping;
// onLag(behindNs) is called when a tick ends more than 250 ms after its deadline.
template <class KeepRunning, class Tick, class OnLag>
void runFixedRateLoop(KeepRunning&& keepRunning, Tick&& tick, OnLag&& onLag) {
  TickPacer pacer;
  pacer.start(steadyNowNs());
  while (keepRunning()) {
    tick();
    int64_t behindNs = 0;
    const int64_t deadline = pacer.advance(steadyNowNs(), &behindNs);
    if (behindNs > 0) {
      onLag(behindNs);
      continue;
    }
    // A sleep that ends early (a signal, or a test clock that has not reached the
    // deadline yet) sleeps on for the rest.
    while (keepRunning() && steadyNowNs() < deadline) sleepUntilNs(deadline);
  }
}

}  // namespace core
