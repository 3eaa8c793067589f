/*
 * Checks what a broken block drops and the per-thread random numbers behind the drops that vary.
 * Fixed drops are compared with a table; the random ones are counted over many draws. Those draws
 * run on a new thread with the clock frozen, because the generator mixes a per-thread counter with
 * the time, so the counts repeat from run to run.
 */
#include "world/drops.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/fake_clock.h"

namespace world {
namespace {

TEST(BlockDrops, FixedDrops) {
  struct Case {
    uint16_t block, item;
  };
  // Pairs of block id and expected item, where item 0 means no drop. Blocks 84 and 85 are absent
  // because their drops are random; they are counted over many draws further down.
  const Case cases[] = {
      // nothing
      {0, 0}, {5, 0}, {40, 0}, {46, 0}, {48, 0}, {55, 0}, {188, 0}, {195, 0}, {65, 0},
      {171, 0}, {172, 0}, {197, 0}, {7, 0}, {208, 0}, {204, 0}, {207, 0}, {225, 0}, {240, 0},
      // crops
      {86, 290}, {92, 290}, {93, 296}, {241, 421}, {247, 421}, {248, 422},
      // converted
      {1, 47}, {3, 94}, {95, 94}, {10, 261}, {12, 263}, {59, 275}, {60, 276}, {67, 282},
      {198, 391},
      // families
      {18, 17}, {21, 17}, {64, 61}, {144, 61}, {147, 61}, {156, 149}, {170, 167}, {200, 200},
      {203, 200}, {224, 209}, {212, 209}, {23, 22}, {25, 24}, {26, 6}, {27, 6}, {39, 28},
      {83, 68},
      // shaped blocks by material
      {96, 96}, {103, 96}, {104, 104}, {111, 104}, {119, 112}, {121, 120}, {123, 122},
      {125, 124}, {129, 126}, {130, 130}, {137, 134}, {138, 120}, {139, 122}, {140, 124},
      {141, 126}, {142, 130}, {143, 134},
      // themselves
      {2, 2}, {11, 11}, {16, 16}, {56, 56}, {199, 199}, {157, 157}, {249, 249}, {184, 184},
      // not block ids
      {250, 0}, {256, 0}, {65535, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(blockDropItem(c.block), c.item) << c.block;
}

// On a fresh thread under a frozen clock the random stream depends only on the counter,
// so these runs are the same every time.
template <class F>
void onFreshThread(F&& f) {
  std::thread t(std::forward<F>(f));
  // Joining before returning lets the callers' lambdas capture locals by reference and read the
  // results straight afterwards.
  t.join();
}

TEST(ThreadRandom, MixesCounterAndClockThroughTheFinaliser) {
  testsupport::FakeClock clock(1'000'000'000);
  std::vector<uint32_t> a, b;
  onFreshThread([&] { for (int i = 0; i < 3; ++i) a.push_back(threadRandom()); });
  onFreshThread([&] { for (int i = 0; i < 3; ++i) b.push_back(threadRandom()); });
  EXPECT_EQ(a, (std::vector<uint32_t>{0xd40a6890u, 0x22479ba9u, 0x75a5f5a3u}));
  EXPECT_EQ(a, b);  // each thread counts from zero on its own

  uint32_t later = 0;
  // One nanosecond is enough to change the first number, which shows that the clock takes part as
  // well as the counter.
  clock.advanceNs(1);
  onFreshThread([&] { later = threadRandom(); });
  EXPECT_NE(later, a[0]);
}

TEST(ThreadRandom, ChanceAndDropRatesOverManyDraws) {
  testsupport::FakeClock clock(1'000'000'000);
  constexpr int kDraws = 60000;
  int chance5 = 0, wheatSeeds = 0, cottonSeeds = 0, flint = 0, gravel = 0, other = 0;
  onFreshThread([&] {
    for (int i = 0; i < kDraws; ++i) chance5 += randomChance(5);
    for (int i = 0; i < kDraws; ++i) {
      const uint16_t d = blockDropItem(85);
      wheatSeeds += d == 290;
      cottonSeeds += d == 421;
      other += d != 290 && d != 421 && d != 0;
    }
    for (int i = 0; i < kDraws; ++i) {
      const uint16_t d = blockDropItem(84);
      flint += d == 288;
      gravel += d == 84;
    }
  });
  // 60000 draws at 1 in 5 should give about 12000, and the margin allows 1200 either way.
  EXPECT_NEAR(chance5, kDraws / 5, kDraws / 50);
  EXPECT_NEAR(wheatSeeds, kDraws / 10, kDraws / 100);  // 6 in 60
  EXPECT_NEAR(cottonSeeds, kDraws / 60, kDraws / 300);  // 1 in 60
  EXPECT_EQ(other, 0);
  EXPECT_NEAR(flint, kDraws / 5, kDraws / 50);
  // Block 84 must give one or the other of the two items on each draw, never nothing.
  EXPECT_EQ(flint + gravel, kDraws);
}

TEST(ThreadRandom, ChanceBelowTwoIsCertain) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(randomChance(0));
    EXPECT_TRUE(randomChance(1));
  }
}

}  // namespace
}  // namespace world
