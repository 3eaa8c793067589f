/*
 * Times the main loop: it learns how long to sleep before each iteration, and gathers frame rates,
 * probe totals and a summary of world frames. paceFrame sleeps and marks the start of the work;
 * updateFramePacing, after the frame call, measures the work and the call and sets the delay the
 * next paceFrame uses. The state lives in function-local singletons for the pacer, the rate window
 * and the world times. The summary signal leaves a flag which the next world frame picks up.
 */
#include "app/frame_pacing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "app/client_settings.h"
#include "core/clock.h"
#include "core/log.h"
#include "world/probes.h"

namespace app {

namespace {

PacingSleep g_sleep = nullptr;
std::atomic<bool> g_summaryAsked{false};

// Logging and clearing a vector are not allowed in a signal handler, so it stores a flag and
// noteWorldFrame does the work.
void onSummarySignal(int) { g_summaryAsked.store(true, std::memory_order_relaxed); }

// Moves a tenth of the way to the sample: from 0, two samples of 10 give 1, then 1.9.
void moveToward(double& average, double sample) { average += (sample - average) * 0.1; }

void addTotal(uint32_t probe, uint64_t ns, bool withMax, bool withHistogram, uint64_t items = 0) {
  world::ProbeRecord& r = world::probeRecord(probe);
  r.totalNs.fetch_add(ns, std::memory_order_relaxed);
  r.calls.fetch_add(1, std::memory_order_relaxed);
  if (items) r.items.fetch_add(items, std::memory_order_relaxed);
  if (withMax) {
    uint64_t m = r.maxNs.load(std::memory_order_relaxed);
    // A failed exchange reloads m with the stored maximum, so the loop ends once ns is stored or
    // another thread has stored at least as much.
    while (ns > m && !r.maxNs.compare_exchange_weak(m, ns, std::memory_order_relaxed)) {
    }
  }
  // One bucket per whole millisecond; the last one collects everything longer.
  if (withHistogram) r.histogram[std::min<uint64_t>(ns / 1'000'000, world::kProbeBuckets - 1)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t ticksToNs(int64_t ticks, int64_t freq) {
  if (freq <= 0 || ticks <= 0) return 0;
  // Multiplying in double avoids overflowing 64 bits, which ticks * 1e9 would do from about 9.2
  // billion ticks.
  return static_cast<uint64_t>(static_cast<double>(ticks) * 1e9 / static_cast<double>(freq));
}

}  // namespace

FramePacer& framePacer() {
  static FramePacer p;
  return p;
}

int64_t sleepUntil(int64_t deadline) {
  const int64_t start = core::steadyNowNs();
  if (deadline <= start) return 0;
  // A deadline 5 ms away sleeps 4.7 ms and spins the rest; one within 0.3 ms only spins. An
  // interrupted sleep goes on with the time that remained.
  if (deadline - start > 300'000) {
    const int64_t ns = deadline - start - 300'000;
    timespec req{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    timespec rem{};
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
  }
  while (core::steadyNowNs() < deadline) {
  }
  return core::steadyNowNs() - start;
}

void setPacingSleep(PacingSleep sleep) { g_sleep = sleep; }

int64_t paceFrame() {
  FramePacer& p = framePacer();
  int64_t slept = 0;
  if (clientSettings().frameMode.load() != 1) {
    p.delay = 0;
  } else if (p.delay > 0) {
    const int64_t before = core::steadyNowNs();
    const int64_t deadline = before + p.delay;
    if (g_sleep) {
      g_sleep(deadline);
    } else {
      sleepUntil(deadline);
    }
    slept = core::steadyNowNs() - before;
  }
  // Iterations without a sleep count as 0, so the average falls back once the delay is gone.
  moveToward(p.averageSleep, static_cast<double>(slept));
  p.workStart = core::steadyNowNs();
  return slept;
}

// Needs paceFrame earlier in the same iteration, since the work is measured from its workStart to
// frameStart.
void updateFramePacing(int64_t frameStart) {
  FramePacer& p = framePacer();
  const int64_t now = core::steadyNowNs();
  const int64_t frameCall = now - frameStart;
  const int64_t work = frameStart - p.workStart;
  if (!p.started) {
    // Makes the first interval 0, which the range check below rejects.
    p.lastFrameEnd = now;
    p.started = true;
  }
  const int64_t interval = now - p.lastFrameEnd;
  p.lastFrameEnd = now;
  moveToward(p.averageWork, static_cast<double>(work));
  moveToward(p.averageFrameCall, static_cast<double>(frameCall));
  // The first interval, and one after a stall of a second or more, are left out.
  if (interval >= 1 && interval <= 999'999'999) moveToward(p.averageFrame, static_cast<double>(interval));
  if (clientSettings().frameMode.load() == 1) {
    // Aims at a frame call of about 1 ms, correcting half the difference each time. With a delay
    // of 2 ms, a call of 5 ms gives 4 ms; a call of 0.5 ms gives 1.75 ms.
    const int64_t grown = std::max<int64_t>(0, p.delay + static_cast<int64_t>((frameCall - 1'000'000) * 0.5));
    const double frame = p.refreshNs > 0 ? std::min(p.averageFrame, static_cast<double>(p.refreshNs)) : p.averageFrame;
    // Leaves room for the work plus 1 ms: a 16.67 ms frame with 6 ms of work allows at most 9.67
    // ms of sleep. A ceiling of zero or less is handled below, where the delay is dropped.
    const double ceiling = frame - p.averageWork - 1'000'000.0;
    p.delay = ceiling > 0 && ceiling < static_cast<double>(grown) ? static_cast<int64_t>(ceiling) : grown;
    // Frames slower than the display, not counting the sleep: the frame call's block is
    // drawing (a software renderer) or a refresh already missed, and any sleep only
    // makes the frame longer.
    const double refresh = p.refreshNs > 0 ? static_cast<double>(p.refreshNs) : 1e9 / 60;
    // At 60 Hz the limit is 1.25 x 16.67, about 20.8 ms of frame time without the sleep.
    if (ceiling <= 0 || p.averageFrame - p.averageSleep > 1.25 * refresh) p.delay = 0;
  }
}

// Forgets what was learned but keeps the refresh period and the time of the last frame, unlike
// resetFramePacer, after which setDisplayRefresh must be called again.
void resetFramePacing() {
  FramePacer& p = framePacer();
  p.delay = 0;
  p.averageSleep = p.averageFrame = p.averageWork = p.averageFrameCall = 0;
}

void resetFramePacer() { framePacer() = FramePacer{}; }

void setDisplayRefresh(int hz) { framePacer().refreshNs = (hz > 0 ? 1'000'000'000 / hz : 1'000'000'000 / 60); }

FrameRateWindow& frameRateWindow() {
  static FrameRateWindow w;
  return w;
}

void startFrameRate(int64_t now) {
  FrameRateWindow& w = frameRateWindow();
  w.samples.clear();
  // The first recorded interval counts from here rather than from clock zero.
  w.previous = static_cast<uint64_t>(now);
  w.framesPerSecond = 0;
}

double recordFrameRate(int64_t nowNs) {
  FrameRateWindow& w = frameRateWindow();
  const uint64_t now = static_cast<uint64_t>(nowNs);
  w.samples.emplace_back(now, now - w.previous);
  w.previous = now;
  while (w.samples.size() > 1 && w.samples.front().first + 1'000'000'000 < now) w.samples.pop_front();
  uint64_t sum = 0;
  for (const auto& s : w.samples) sum += s.second;
  // The newest sample is never dropped, so the division is by at least 1. Intervals of 10 and 30
  // ms average 20 ms, which is 50 frames per second.
  const double mean = static_cast<double>(sum) / static_cast<double>(w.samples.size());
  w.framesPerSecond = mean > 0 ? 1e9 / mean : 0;
  return w.framesPerSecond;
}

void recordFrameStatistics(int64_t frameStart, int64_t pacingEnd, const gfx::Stats* st) {
  addTotal(world::kProbeGfxBgfxFrame, static_cast<uint64_t>(std::max<int64_t>(0, pacingEnd - frameStart)), true, true);
  // Without renderer statistics, the frame call and the frame rate are still recorded.
  if (st != nullptr) {
    const uint64_t gpu = st->gpuTimerFreq > 0 ? ticksToNs(st->gpuTimeEnd - st->gpuTimeBegin, st->gpuTimerFreq) : 0;
    addTotal(world::kProbeGfxGpu, gpu, false, false);
    addTotal(world::kProbeGfxCpuSubmit, ticksToNs(st->cpuTimeEnd - st->cpuTimeBegin, st->cpuTimerFreq), true, true);
    addTotal(world::kProbeGfxWaitRender, ticksToNs(st->waitRender, st->cpuTimerFreq), true, true);
    addTotal(world::kProbeGfxWaitSubmit, ticksToNs(st->waitSubmit, st->cpuTimerFreq), false, false);
    world::probeCount(world::kProbeGfxDraws, 1, st->numDraw);
  }
  recordFrameRate(core::steadyNowNs());
}

void recordMeshQueueDepth(uint64_t queued) { world::probeCount(world::kProbeMeshQDepth, 1, queued); }

WorldFrameTimes& worldFrameTimes() {
  static WorldFrameTimes t;
  return t;
}

namespace {
int64_t cpuClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

void noteSignInFrame(int64_t nowNs) {
  WorldFrameTimes& t = worldFrameTimes();
  if (t.signInLogged) return;
  t.signInLogged = true;
  core::logLine("client: sign-in screen drawn after %.2f s", double(nowNs - t.startNs) / 1e9);
}

void installFrameSummarySignal() { std::signal(SIGUSR1, &onSummarySignal); }

void cutWorldFrameTimes() {
  logWorldFrameTimes();
  WorldFrameTimes& t = worldFrameTimes();
  // previousNs and the previous CPU readings stay, so the next frame is still measured from the
  // one before it.
  t.micros.clear();
  t.cpuNs = 0;
  t.processCpuNs = 0;
}

void noteWorldFrame(int64_t nowNs) {
  WorldFrameTimes& t = worldFrameTimes();
  // Done before this frame is added, so it belongs to the new stretch.
  if (g_summaryAsked.exchange(false, std::memory_order_relaxed)) cutWorldFrameTimes();
  // The thread clock is that of the caller, so the differences below make sense only if the same
  // thread calls each time.
  const int64_t cpu = cpuClockNs(CLOCK_THREAD_CPUTIME_ID), processCpu = cpuClockNs(CLOCK_PROCESS_CPUTIME_ID);
  // The first frame has no predecessor: it marks the join and adds no frame time.
  if (t.previousNs == 0) {
    core::logLine("client: first frame of the world after %.2f s", double(nowNs - t.startNs) / 1e9);
    t.joinNs = nowNs;
  } else if (t.micros.size() < (1u << 20)) {  // some hours of frames
    t.micros.push_back(static_cast<uint32_t>(std::min<int64_t>((nowNs - t.previousNs) / 1000, UINT32_MAX)));
    // CPU time is added only together with a frame time, so past the cap the sums stop too and the
    // averages per frame stay right.
    t.cpuNs += static_cast<uint64_t>(std::max<int64_t>(0, cpu - t.previousCpuNs));
    t.processCpuNs += static_cast<uint64_t>(std::max<int64_t>(0, processCpu - t.previousProcessCpuNs));
  }
  t.previousNs = nowNs;
  t.previousCpuNs = cpu;
  t.previousProcessCpuNs = processCpu;
}

void noteNearbyTerrain(int64_t nowNs, bool nearbyDrawn) {
  WorldFrameTimes& t = worldFrameTimes();
  if (t.nearbyLogged || t.joinNs == 0 || !nearbyDrawn) return;
  t.nearbyLogged = true;
  core::logLine("client: nearby terrain drawn %.2f s after the join", double(nowNs - t.joinNs) / 1e9);
}

// Takes the times by value because it sorts them; the caller's list keeps its order. An empty list
// gives all zeros.
FrameTimeSummary summarizeFrameTimes(std::vector<uint32_t> v, uint64_t cpuNs, uint64_t processCpuNs) {
  FrameTimeSummary s;
  if (v.empty()) return s;
  double sum = 0;
  for (uint32_t m : v) sum += m;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.frames = n;
  s.medianMs = (n % 2 ? v[n / 2] : (double(v[n / 2 - 1]) + v[n / 2]) / 2.0) / 1000.0;
  s.meanMs = sum / double(n) / 1000.0;
  // The frame that 99 % of the frames are no slower than.
  s.p99Ms = v[std::min(n - 1, (n * 99 + 99) / 100 - 1)] / 1000.0;
  s.cpuMs = double(cpuNs) / double(n) / 1e6;
  s.processCpuMs = double(processCpuNs) / double(n) / 1e6;
  return s;
}

void logWorldFrameTimes() {
  const WorldFrameTimes& t = worldFrameTimes();
  // A summary asked for before the second world frame therefore logs nothing.
  if (t.micros.empty()) return;
  const FrameTimeSummary s = summarizeFrameTimes(t.micros, t.cpuNs, t.processCpuNs);
  core::logLine("client: %zu frames in the world, median %.2f ms, mean %.2f ms, 99th percentile %.2f ms, "
                "CPU a frame %.2f ms on the main thread, %.2f ms in all",
                s.frames, s.medianMs, s.meanMs, s.p99Ms, s.cpuMs, s.processCpuMs);
}

}  // namespace app
