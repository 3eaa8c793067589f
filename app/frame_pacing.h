#pragma once
// Frame pacing: with VSync on, the main loop sleeps at the start of each iteration for
// a delay learned from how long the renderer's frame call blocks, so that input is read
// as late as possible; and the frame statistics recorded after each frame.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "gfx/gfx.h"

namespace app {

struct FramePacer {
  int64_t delay = 0;  // ns slept at the start of the next iteration
  double averageSleep = 0, averageFrame = 0, averageWork = 0, averageFrameCall = 0;
  int64_t workStart = 0;
  int64_t lastFrameEnd = 0;
  bool started = false;  // lastFrameEnd holds a time
  // The display's refresh period, 0 when not known (taken as 60 Hz). The learned delay
  // fits in one, and is 0 while frames without the sleep take longer: there the frame
  // call's block is drawing rather than the wait for the display (a software renderer,
  // a display that does not pace swaps), and the average frame would grow with the
  // delay itself, and the delay with it, to a frame a second.
  int64_t refreshNs = 0;
};

FramePacer& framePacer();

// The precise sleep: the system sleep ends 0.3 ms early, the rest spins on the clock.
// Returns the nanoseconds from the call to the return; 0 when the deadline had passed.
int64_t sleepUntil(int64_t deadlineNs);
// Tests replace the sleep (with one that moves their clock); nullptr restores it.
using PacingSleep = int64_t (*)(int64_t deadlineNs);
void setPacingSleep(PacingSleep sleep);

int64_t paceFrame();
void updateFramePacing(int64_t frameStartNs);
void resetFramePacing();
void resetFramePacer();  // all fields zero, as at start
// The refresh rate of the window's display, in Hz; 0 (not known) counts as 60.
void setDisplayRefresh(int hz);

// The one-second frame-rate window.
struct FrameRateWindow {
  std::deque<std::pair<uint64_t, uint64_t>> samples;  // {time, interval}
  uint64_t previous = 0;
  double framesPerSecond = 0;
};
FrameRateWindow& frameRateWindow();
void startFrameRate(int64_t nowNs);
double recordFrameRate(int64_t nowNs);

// After each frame call: the probes of the frame call and of the renderer's timings,
// then the frames per second.
void recordFrameStatistics(int64_t frameStartNs, int64_t pacingEndNs, const gfx::Stats* stats);
// At the start of each iteration: the probe of the queued mesh jobs.
void recordMeshQueueDepth(uint64_t queuedJobs);

// Frames drawn in the world (not behind the sign-in form), for the player and for load
// runs: the first one logs "client: first frame of the world after <s> s"; the summary
// logs the count, median, mean and 99th percentile of the frame times with the main
// thread's and the process's CPU time a frame, and is logged at exit. The first frame of the sign-in screen
// logs "client: sign-in screen drawn after <s> s" (a load run types into it then).
struct WorldFrameTimes {
  int64_t startNs = 0;         // the program's start
  int64_t previousNs = 0;      // the end of the last world frame; 0 before the first
  int64_t joinNs = 0;          // the end of the first world frame; 0 before it
  int64_t previousCpuNs = 0;   // the main thread's CPU clock at the last world frame
  uint64_t cpuNs = 0;          // main-thread CPU summed over the counted frames
  int64_t previousProcessCpuNs = 0;  // the same for the whole process (the software
  uint64_t processCpuNs = 0;         // renderer's threads draw the frame's pixels)
  bool signInLogged = false, nearbyLogged = false;
  std::vector<uint32_t> micros;  // each frame's time since the one before
};
WorldFrameTimes& worldFrameTimes();
void noteSignInFrame(int64_t nowNs);
void noteWorldFrame(int64_t nowNs);
void logWorldFrameTimes();
// SIGUSR1 asks for the summary of the frames so far at the next world frame, and the
// count starts again from there: a load run takes the figures of one stretch of play
// (the bots' walk) apart from the arrival before it.
void installFrameSummarySignal();
// What the signal does, for the frame loop and tests: logs the summary and empties it.
void cutWorldFrameTimes();
// Once, after the join: "client: nearby terrain drawn <s> s after the join" the first
// frame nearbyDrawn holds.
void noteNearbyTerrain(int64_t nowNs, bool nearbyDrawn);

struct FrameTimeSummary {
  size_t frames = 0;
  double medianMs = 0, meanMs = 0, p99Ms = 0, cpuMs = 0, processCpuMs = 0;
};
FrameTimeSummary summarizeFrameTimes(std::vector<uint32_t> micros, uint64_t cpuNs, uint64_t processCpuNs = 0);

}  // namespace app
