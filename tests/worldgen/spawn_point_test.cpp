#include "worldgen/spawn_point.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_regions.h"

namespace worldgen {
namespace {

TEST(SpawnCost, ByHeight) {
  struct Case {
    float height;
    int32_t cost;
  } cases[] = {
      {64.0f, 0}, {109.0f, 0}, {109.99f, 0}, {110.0f, 1}, {150.5f, 41},
      {63.0f, 1001}, {63.9f, 1001}, {40.2f, 1024}, {-128.0f, 1192},
  };
  for (const Case& c : cases) EXPECT_EQ(spawnCostForHeight(c.height), c.cost) << c.height;
}

TEST(FindSpawnPoint, AOneColumnRectangleIsTheAnswerWhateverItCosts) {
  const int32_t x = testing::kDeepOcean.x * 256 + 100, z = testing::kDeepOcean.z * 256 + 7;
  ASSERT_GT(spawnCost(x, z), 1000);
  for (uint64_t seed : {0ull, 1ull, 0xfeedull}) {
    const SpawnColumn c = findSpawnPoint(seed, {x, z, x, z});
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.z, z);
  }
}

// The answer is the first candidate of cost 0, else the first of the lowest cost: equal
// costs never replace an earlier candidate. Over land, over the deep ocean, and with
// the rectangle's bounds given the wrong way round.
TEST(FindSpawnPoint, TheFirstOfTheCheapestCandidates) {
  const auto rectOf = [](const testing::TestRegion& r) {
    return SpawnRect{r.x * 256, r.z * 256, r.x * 256 + 255, r.z * 256 + 255};
  };
  const SpawnRect rects[] = {rectOf(testing::kRiverPlains), rectOf(testing::kDeepOcean), rectOf(testing::kCoast),
                             rectOf(testing::kHighLand)};
  int zero = 0;
  for (const SpawnRect& rect : rects)
    for (uint64_t seed = 0; seed < 6; ++seed) {
      SpawnColumn want{};
      int32_t best = 0;
      for (uint32_t k = 0; k < 32; ++k) {
        const SpawnColumn c = spawnCandidate(seed, rect, k);
        ASSERT_GE(c.x, rect.minX);
        ASSERT_LE(c.x, rect.maxX);
        ASSERT_GE(c.z, rect.minZ);
        ASSERT_LE(c.z, rect.maxZ);
        const int32_t cost = spawnCost(c.x, c.z);
        if (k == 0 || cost < best) {
          want = c;
          best = cost;
        }
        if (cost == 0) break;
      }
      zero += best == 0;
      const SpawnColumn got = findSpawnPoint(seed, rect);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.z, want.z);
      const SpawnColumn swapped = findSpawnPoint(seed, {rect.maxX, rect.maxZ, rect.minX, rect.minZ});
      EXPECT_EQ(swapped.x, want.x);
      EXPECT_EQ(swapped.z, want.z);
    }
  EXPECT_GE(zero, 12);  // the land rectangles find dry land of moderate height
  // A rectangle as wide as the coordinates go still draws inside itself.
  const SpawnColumn wide = spawnCandidate(3, {INT32_MIN, -5, INT32_MAX, 5}, 0);
  EXPECT_GE(wide.z, -5);
  EXPECT_LE(wide.z, 5);
}

}  // namespace
}  // namespace worldgen
