#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "app/client_settings.h"
#include "app/frame_pacing.h"
#include "core/clock.h"
#include "tests/support/fake_clock.h"

namespace {

constexpr int64_t kMs = 1'000'000;

class Pacing : public ::testing::Test {
 protected:
  void SetUp() override {
    app::resetSettings();
    app::resetFramePacer();
    app::setPacingSleep(&Pacing::fakeSleep);
    clock_ = &clock;
  }
  void TearDown() override {
    app::setPacingSleep(nullptr);
    clock_ = nullptr;
  }
  static int64_t fakeSleep(int64_t deadline) {
    const int64_t d = deadline - clock_->nowNs();
    if (d > 0) clock_->advanceNs(d);
    return d > 0 ? d : 0;
  }

  // One iteration: pace, work, then a frame call that blocks; the interval since the
  // previous frame end is pinned so that the average frame stays what the test says.
  int64_t iterate(int64_t workNs, int64_t frameCallNs, int64_t intervalNs = 0) {
    const int64_t slept = app::paceFrame();
    clock.advanceNs(workNs);
    const int64_t start = clock.nowNs();
    clock.advanceNs(frameCallNs);
    if (intervalNs > 0 && app::framePacer().started) app::framePacer().lastFrameEnd = clock.nowNs() - intervalNs;
    app::updateFramePacing(start);
    return slept;
  }

  testsupport::FakeClock clock;
  static testsupport::FakeClock* clock_;
};
testsupport::FakeClock* Pacing::clock_ = nullptr;

TEST_F(Pacing, VsyncOffNeverSleeps) {
  app::clientSettings().frameMode = 0;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(iterate(5 * kMs, 12 * kMs), 0);
    EXPECT_EQ(app::framePacer().delay, 0);
  }
  EXPECT_GT(app::framePacer().averageFrameCall, 0.0);  // the averages still move
}

// A frame call blocking 9 ms, a 16.7 ms frame and 5 ms of work: the delay grows by 4 ms
// a frame up to the ceiling of 10.7 ms and stays there as the block shrinks to 1 ms.
TEST_F(Pacing, DelayGrowsToTheCeiling) {
  app::FramePacer& p = app::framePacer();
  iterate(5 * kMs, 9 * kMs);  // the first frame only starts the clock of intervals
  p.delay = 0;
  p.averageFrame = 16.7 * kMs;
  p.averageWork = 5.0 * kMs;
  iterate(5 * kMs, 9 * kMs, int64_t(16.7 * kMs));
  EXPECT_NEAR(double(p.delay), 4.0 * kMs, 1000);
  const int64_t slept = iterate(5 * kMs, 9 * kMs, int64_t(16.7 * kMs));
  EXPECT_EQ(slept, 4 * kMs);  // the learned delay is slept at the next iteration
  EXPECT_NEAR(double(p.delay), 8.0 * kMs, 1000);
  iterate(5 * kMs, 9 * kMs, int64_t(16.7 * kMs));
  EXPECT_NEAR(double(p.delay), 10.7 * kMs, 2000);
  for (int i = 0; i < 5; ++i) iterate(5 * kMs, 1 * kMs, int64_t(16.7 * kMs));
  EXPECT_NEAR(double(p.delay), 10.7 * kMs, 2000);
}

// The same, with the display's refresh known: the frame fits in one refresh, so the
// delay learns the same ceiling.
TEST_F(Pacing, ARefreshThatTheFrameFitsLeavesTheCeilingAsItIs) {
  app::FramePacer& p = app::framePacer();
  app::setDisplayRefresh(59);  // 16.95 ms
  iterate(5 * kMs, 9 * kMs);
  p.delay = 0;
  p.averageFrame = 16.7 * kMs;
  p.averageWork = 5.0 * kMs;
  for (int i = 0; i < 3; ++i) iterate(5 * kMs, 9 * kMs, int64_t(16.7 * kMs));
  for (int i = 0; i < 5; ++i) iterate(5 * kMs, 1 * kMs, int64_t(16.7 * kMs));
  EXPECT_NEAR(double(p.delay), 10.7 * kMs, 2000);
}

// A frame call whose block is the drawing itself (a software renderer: sleeping does
// not shorten it): without the refresh the delay would feed on its own frames, to about
// a second; with it, a frame slower than the display learns no delay at all, as every
// sleep would be added to it. A fast frame that meets the display keeps its delay.
TEST_F(Pacing, ADrawingFrameCallSlowerThanTheDisplayLearnsNoDelay) {
  struct Case {
    int hz;
    int64_t workNs, drawNs;
  } cases[] = {{60, 50 * kMs, 300 * kMs}, {60, 3 * kMs, 80 * kMs}, {144, 4 * kMs, 20 * kMs}, {0, 30 * kMs, 60 * kMs}};
  for (const Case& c : cases) {
    app::resetFramePacer();
    app::setDisplayRefresh(c.hz);
    const int64_t refresh = c.hz > 0 ? 1'000'000'000 / c.hz : 1'000'000'000 / 60;
    int64_t longest = 0;
    for (int i = 0; i < 200; ++i) {
      const int64_t before = clock.nowNs();
      iterate(c.workNs, c.drawNs);
      EXPECT_LE(app::framePacer().delay, refresh) << c.hz << " frame " << i;
      if (i < 60) continue;
      longest = std::max(longest, clock.nowNs() - before);
      EXPECT_EQ(app::framePacer().delay, 0) << c.hz << " frame " << i;
    }
    EXPECT_EQ(longest, c.workNs + c.drawNs) << c.hz;
  }
  // A display-paced frame: 5 ms of work, the swap waiting out the rest of the refresh.
  app::resetFramePacer();
  app::setDisplayRefresh(60);
  for (int i = 0; i < 60; ++i) {
    const int64_t slept = app::paceFrame();
    clock.advanceNs(5 * kMs);
    const int64_t start = clock.nowNs();
    clock.advanceNs(std::max<int64_t>(kMs / 2, 1'000'000'000 / 60 - 5 * kMs - slept));
    app::updateFramePacing(start);
  }
  EXPECT_GT(app::framePacer().delay, 9 * kMs);
}

TEST_F(Pacing, WorkLongerThanTheFrameForcesNoDelay) {
  app::FramePacer& p = app::framePacer();
  iterate(5 * kMs, 9 * kMs);
  p.delay = 6 * kMs;
  p.averageFrame = 16.7 * kMs;
  p.averageWork = 20.0 * kMs;
  iterate(20 * kMs, 9 * kMs, int64_t(16.7 * kMs));
  EXPECT_EQ(p.delay, 0);
}

TEST_F(Pacing, StallLeavesTheAverageFrameAndResetClearsIt) {
  app::FramePacer& p = app::framePacer();
  for (int i = 0; i < 5; ++i) iterate(5 * kMs, 11 * kMs);
  const double before = p.averageFrame;
  ASSERT_GT(before, 0.0);
  clock.advanceMs(2000);
  iterate(5 * kMs, 11 * kMs);
  EXPECT_DOUBLE_EQ(p.averageFrame, before);
  app::resetFramePacing();
  EXPECT_EQ(p.delay, 0);
  EXPECT_EQ(p.averageFrame, 0.0);
  EXPECT_EQ(p.averageWork, 0.0);
  EXPECT_EQ(p.averageSleep, 0.0);
  EXPECT_EQ(p.averageFrameCall, 0.0);
}

TEST_F(Pacing, TenMillisecondFramesAreOneHundredPerSecond) {
  app::startFrameRate(clock.nowNs());
  double fps = 0;
  for (int i = 0; i < 250; ++i) {
    clock.advanceMs(10);
    fps = app::recordFrameRate(clock.nowNs());
  }
  EXPECT_DOUBLE_EQ(fps, 100.0);
  EXPECT_LE(app::frameRateWindow().samples.size(), 102u);  // one second of samples
}

TEST(WorldFrameSummary, MedianNinetyNinthPercentileAndCpuAFrame) {
  struct Case {
    std::vector<uint32_t> micros;
    uint64_t cpuNs;
    double median, mean, p99, cpu;
  };
  std::vector<uint32_t> hundred;
  for (uint32_t i = 1; i <= 100; ++i) hundred.push_back(i * 1000);  // 1 .. 100 ms, reversed below
  std::vector<uint32_t> reversed(hundred.rbegin(), hundred.rend());
  std::vector<uint32_t> spike(1000, 20'000);
  for (int i = 0; i < 10; ++i) spike[size_t(i) * 97] = 200'000;  // 1 % slow frames
  const Case cases[] = {
      {{33'000}, 5'000'000, 33, 33, 33, 5},
      {{10'000, 30'000}, 0, 20, 20, 30, 0},
      {{40'000, 10'000, 20'000}, 30'000'000, 20, 70.0 / 3, 40, 10},
      {reversed, 100'000'000, 50.5, 50.5, 99, 1},
      {spike, 0, 20, 21.8, 20, 0},  // the 99th percentile frame is not one of the 1 %
  };
  for (const Case& c : cases) {
    const app::FrameTimeSummary s = app::summarizeFrameTimes(c.micros, c.cpuNs, 2 * c.cpuNs);
    EXPECT_EQ(s.frames, c.micros.size());
    EXPECT_DOUBLE_EQ(s.medianMs, c.median) << c.micros.size();
    EXPECT_NEAR(s.meanMs, c.mean, 1e-9) << c.micros.size();
    EXPECT_DOUBLE_EQ(s.p99Ms, c.p99) << c.micros.size();
    EXPECT_DOUBLE_EQ(s.cpuMs, c.cpu) << c.micros.size();
    EXPECT_DOUBLE_EQ(s.processCpuMs, 2 * c.cpu) << c.micros.size();
  }
  EXPECT_EQ(app::summarizeFrameTimes({}, 0).frames, 0u);
}

TEST(PreciseSleep, WakesAtItsDeadline) {
  EXPECT_EQ(app::sleepUntil(0), 0);
  const int64_t start = core::steadyNowNs();
  app::sleepUntil(start + 2 * kMs);
  EXPECT_GE(core::steadyNowNs(), start + 2 * kMs);
}

}  // namespace

TEST(WorldFrameTimes, TheSummarySignalStartsTheCountAgain) {
  app::worldFrameTimes() = app::WorldFrameTimes{};
  app::installFrameSummarySignal();
  for (int64_t s = 1; s <= 4; ++s) app::noteWorldFrame(s * 1'000'000'000);
  EXPECT_EQ(app::worldFrameTimes().micros.size(), 3u);
  std::raise(SIGUSR1);
  app::noteWorldFrame(5'000'000'000);
  app::noteWorldFrame(5'500'000'000);
  // The frame after the signal is the first of the new stretch; the join stays.
  const app::WorldFrameTimes& t = app::worldFrameTimes();
  EXPECT_EQ(t.micros, (std::vector<uint32_t>{1'000'000, 500'000}));
  EXPECT_EQ(t.joinNs, 1'000'000'000);
  std::signal(SIGUSR1, SIG_DFL);
  app::worldFrameTimes() = app::WorldFrameTimes{};
}
