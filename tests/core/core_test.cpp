/*
 * Checks the small core helpers: hashing, floor division, tick pacing, lag reporting, the clock,
 * one-time initialisation and the log sink. The pacing and lag tests pass times in as plain
 * numbers, so they need no clock and never wait. The clock and log tests install a scoped
 * replacement that lasts until its object is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/once.h"
#include "core/pacing.h"
#include "core/vec.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

namespace {

TEST(Hash, TripleCombineMatchesTheDefinition) {
  // The inputs are widened with their sign before the unsigned cast, so -1 enters as 64 one bits.
  // An implementation that went through uint32_t would differ for negative coordinates.
  auto reference = [](int64_t x, int64_t y, int64_t z) {
    uint64_t h = static_cast<uint64_t>(x) + 0x9e3779b9ull;
    h ^= static_cast<uint64_t>(y) + 0x9e3779b9ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(z) + 0x9e3779b9ull + (h << 6) + (h >> 2);
    return h;
  };
  // ~x supplies a third value of the opposite sign without a third loop, and it cannot overflow:
  // ~INT32_MIN is INT32_MAX.
  const int32_t values[] = {0, 1, -1, 255, -256, 1 << 20, -(1 << 20), INT32_MAX, INT32_MIN};
  for (int32_t x : values)
    for (int32_t y : values) EXPECT_EQ(core::hashTriple(x, y, ~x), reference(x, y, ~x));
  EXPECT_NE(core::hashTriple(1, 2, 3), core::hashTriple(3, 2, 1));
}

TEST(Hash, SplitMixFinaliser) {
  // Shifts, xors and products of 0 stay 0, so this also shows that the function adds no constant
  // of its own.
  EXPECT_EQ(core::splitMix64(0), 0u);
  // Known value of the finaliser for input 1.
  uint64_t z = 1;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  EXPECT_EQ(core::splitMix64(1), z ^ (z >> 31));
}

// The quotient rounds down and the remainder stays in 0 to d - 1: -257 is -2 * 256 + 255. Near
// INT32_MIN, the usual trick of subtracting d - 1 before dividing would overflow.
TEST(Vec, FloorDivisionOfNegatives) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  struct Case {
    int32_t v, d, div, mod;
  } cases[] = {{-1, 256, -1, 255}, {-256, 256, -1, 0}, {-257, 256, -2, 255}, {255, 256, 0, 255}, {-17, 16, -2, 15},
               // The int32 edges a client message can name: no overflow on the way.
               {lo, 256, -8388608, 0}, {lo + 1, 256, -8388608, 1}, {lo + 254, 256, -8388608, 254},
               {lo + 256, 256, -8388607, 0}, {hi, 256, 8388607, 255}, {lo, 16, -134217728, 0},
               {lo + 15, 16, -134217728, 15}, {hi, 16, 134217727, 15}};
  for (const auto& c : cases) {
    EXPECT_EQ(core::floorDiv(c.v, c.d), c.div) << c.v;
    EXPECT_EQ(core::floorMod(c.v, c.d), c.mod) << c.v;
  }
}

TEST(Pacing, DeadlinesAreAbsolute) {
  core::TickPacer pacer;
  pacer.start(0);
  // Starting at -1 proves that advance() writes 0 when the schedule holds.
  int64_t behind = -1;
  // A tick that took 10 ms still sleeps to the next absolute deadline.
  EXPECT_EQ(pacer.advance(10'000'000, &behind), core::kTickPeriodNs);
  EXPECT_EQ(behind, 0);
  // A tick that overran by 100 ms only delays: the following deadlines do not drift.
  EXPECT_EQ(pacer.advance(2 * core::kTickPeriodNs + 100'000'000, &behind), 2 * core::kTickPeriodNs);
  EXPECT_EQ(behind, 0);
  // The third deadline is three periods from the start, whatever time the earlier ticks took.
  EXPECT_EQ(pacer.advance(0, &behind), 3 * core::kTickPeriodNs);
}

// The first lag is reported by noteLag() itself; later ones are only counted, together with the
// worst of them. A summary needs at least one counted lag and a minute since the last line. Taking
// it clears the count and restarts the minute, so after 83 s the next is due at 143 s.
TEST(Pacing, ALagIsSaidOnceThenCountedAtMostOnceAMinute) {
  constexpr int64_t kS = 1'000'000'000;
  core::LagReport r;
  int64_t count = -1, worst = -1;
  EXPECT_FALSE(r.takeSummary(0, &count, &worst));  // nothing to say
  EXPECT_TRUE(r.noteLag(10 * kS, 300'000'000));     // the first, in full
  EXPECT_FALSE(r.takeSummary(80 * kS, &count, &worst)) << "no lag since: no count";
  EXPECT_FALSE(r.noteLag(81 * kS, 400'000'000));
  EXPECT_FALSE(r.noteLag(82 * kS, 900'000'000));
  EXPECT_FALSE(r.noteLag(83 * kS, 260'000'000));
  // The last line was at 10 s: the count is due at once.
  ASSERT_TRUE(r.takeSummary(83 * kS, &count, &worst));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(worst, 900'000'000);
  EXPECT_FALSE(r.noteLag(84 * kS, 270'000'000));
  EXPECT_FALSE(r.takeSummary(142 * kS, &count, &worst)) << "a minute after the last count, not before";
  ASSERT_TRUE(r.takeSummary(143 * kS, &count, &worst));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(worst, 270'000'000);
  EXPECT_FALSE(r.takeSummary(300 * kS, &count, &worst));
}

TEST(Pacing, MoreThan250MsBehindResetsToNow) {
  core::TickPacer pacer;
  pacer.start(0);
  int64_t behind = 0;
  // The first deadline is one period after the start, so this is 1 ns past the 250 ms limit. The
  // schedule then restarts from now, which is why the next deadline is now + kTickPeriodNs.
  const int64_t now = core::kTickPeriodNs + 250'000'001;
  EXPECT_EQ(pacer.advance(now, &behind), now);
  EXPECT_EQ(behind, 250'000'001);
  // Exactly 250 ms behind is still caught up tick by tick.
  const int64_t now2 = now + core::kTickPeriodNs + 250'000'000;
  EXPECT_EQ(pacer.advance(now2, &behind), now + core::kTickPeriodNs);
  EXPECT_EQ(behind, 0);
}

TEST(Clock, InjectedSourceDrivesTime) {
  {
    testsupport::FakeClock clock(5'000);
    EXPECT_EQ(core::steadyNowNs(), 5'000);
    clock.advanceMs(3);
    EXPECT_EQ(core::steadyNowNs(), 3'005'000);
    core::sleepUntilNs(core::steadyNowNs() + 1'000'000'000);  // returns at once with a test clock
  }
  // The fake clock is gone here, so these readings come from the real one.
  const int64_t a = core::steadyNowNs();
  EXPECT_GT(a, 3'005'000);
  EXPECT_GE(core::steadyNowNs(), a);
}

TEST(Once, InitialiserRunsOnceAcrossThreads) {
  core::OnceInit once;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { once.run([&] { runs.fetch_add(1); }); });
  // All threads must have finished before runs is read, or a late second run could be missed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(Log, LinesGoThroughTheSink) {
  testsupport::LogCapture capture;
  core::logLine("light: can't keep up, %lld ms behind", 300LL);
  EXPECT_TRUE(capture.contains("light: can't keep up, 300 ms behind"));
  ASSERT_EQ(capture.lines().size(), 1u);
}

}  // namespace
