#pragma once
// The 30 Hz loop of the server's workers (game threads, light worker, block-update worker): ticks on absolute
// deadlines of the steady clock, one period apart, so a slow tick only delays the next
// one. A loop that falls more than 250 ms behind starts over from now instead of running
// a burst of catch-up ticks; it says so the first time, then counts the lags and says
// the count at most once a minute.

#include <cstdint>

#include "core/clock.h"
#include "core/pacing.h"

namespace core {

// Runs tick() while keepRunning() holds, checked before every tick and while sleeping.
// onLag(behindNs, 0) is called the first time a tick ends more than 250 ms after its
// deadline; onLag(worstNs, count) when count more lags (the largest worstNs) went unsaid
// and the last call is a minute old.
// The lags go to report, which loops of one kind may share (one line for all of them).
template <class KeepRunning, class Tick, class OnLag>
void runFixedRateLoop(KeepRunning&& keepRunning, Tick&& tick, OnLag&& onLag, LagReport& report) {
  TickPacer pacer;
  pacer.start(steadyNowNs());
  while (keepRunning()) {
    tick();
    int64_t behindNs = 0;
    const int64_t now = steadyNowNs();
    const int64_t deadline = pacer.advance(now, &behindNs);
    if (behindNs > 0 && report.noteLag(now, behindNs)) onLag(behindNs, int64_t(0));
    int64_t count = 0, worstNs = 0;
    if (report.takeSummary(now, &count, &worstNs)) onLag(worstNs, count);
    if (behindNs > 0) continue;
    // A sleep that ends early (a signal, or a test clock that has not reached the
    // deadline yet) sleeps on for the rest.
    while (keepRunning() && steadyNowNs() < deadline) sleepUntilNs(deadline);
  }
}

template <class KeepRunning, class Tick, class OnLag>
void runFixedRateLoop(KeepRunning&& keepRunning, Tick&& tick, OnLag&& onLag) {
  LagReport report;
  runFixedRateLoop(keepRunning, tick, onLag, report);
}

}  // namespace core
