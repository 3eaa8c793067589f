#include "worldgen/lava_pools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_regions.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/generate.h"
#include "worldgen/trees.h"

namespace worldgen {
namespace {

using testing::GatheredChunk;
using testing::localBlock;
using testing::RegionGathers;

constexpr uint16_t kLava = 48;

// Stone up to and with the floor level, air above.
world::ChunkBlocks openFloor(int floorY) {
  world::ChunkBlocks b;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) b[world::cellIndex(x, y, z)] = y <= floorY ? kStone : kAir;
  return b;
}

int lavaDepth(const world::ChunkBlocks& b, int x, int z) {
  int k = 0;
  for (int y = 0; y < 16; ++y) k += b[world::cellIndex(x, y, z)] == kLava;
  return k;
}

TEST(LavaPool, CutsABasinOneCellBelowTheFloor) {
  world::ChunkBlocks b = openFloor(8);
  const world::ChunkBlocks before = b;
  ASSERT_TRUE(placeLavaPool(b, {8.0f, 8.0f, 4.0f, 0.0f, 0}, 8, 32));
  int columns = 0;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      const float dx = static_cast<float>(x) + 0.5f - 8.0f, dz = static_cast<float>(z) + 0.5f - 8.0f;
      const float g = (dx * dx + dz * dz) / 16.0f;
      const int k = lavaDepth(b, x, z);
      if (g > 1.0f) {
        EXPECT_EQ(k, 0);
        for (int y = 0; y < 16; ++y) EXPECT_EQ(b[world::cellIndex(x, y, z)], before[world::cellIndex(x, y, z)]);
        continue;
      }
      ++columns;
      EXPECT_EQ(k, static_cast<int>(std::floor(2.0f * (1.0f - g) + 0.5f)) + 1) << x << " " << z;
      for (int y = 8 - k; y < 8; ++y) EXPECT_EQ(b[world::cellIndex(x, y, z)], kLava);
      EXPECT_EQ(b[world::cellIndex(x, 8, z)], kAir);  // the former floor
      EXPECT_EQ(b[world::cellIndex(x, 7 - k, z)], kStone);
    }
  EXPECT_GE(columns, 32);
  EXPECT_EQ(lavaDepth(b, 7, 7), 3);   // deepest in the middle
  EXPECT_EQ(lavaDepth(b, 11, 8), 1);  // shallow at the rim
}

// A pool that would leak or is too small writes nothing at all.
TEST(LavaPool, LeakingOrSmallPoolsAreNotPlaced) {
  struct Case {
    const char* name;
    LavaPoolShape shape;
    int minCells;
    int x, y, z;  // the cell changed in the fixture
    uint16_t id;
  } cases[] = {
      {"air under the deepest column", {8.0f, 8.0f, 4.0f, 0.0f, 0}, 32, 8, 4, 8, kAir},
      {"water beside a rim column", {8.0f, 8.0f, 4.0f, 0.0f, 0}, 32, 12, 7, 8, kWater},
      {"air beside the rim at the lava level", {8.0f, 8.0f, 4.0f, 0.0f, 0}, 32, 3, 7, 8, kAir},
      {"too few columns", {8.0f, 8.0f, 4.0f, 0.0f, 0}, 200, 0, 0, 0, kStone},
      {"a roof over the whole floor", {8.0f, 8.0f, 4.0f, 0.0f, 0}, 1, -1, 9, -1, kStone},
      // Depth 3 beside depth 1: the cell under the shallow column's floor lies beside
      // the deep column's lava.
      {"air under a shallow neighbour", {8.0f, 8.0f, 1.8f, 0.0f, 0}, 1, 6, 5, 7, kAir},
  };
  for (const Case& c : cases) {
    world::ChunkBlocks b = openFloor(8);
    if (c.x >= 0) {
      b[world::cellIndex(c.x, c.y, c.z)] = c.id;
    } else {
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) b[world::cellIndex(x, c.y, z)] = c.id;
    }
    const world::ChunkBlocks before = b;
    EXPECT_FALSE(placeLavaPool(b, c.shape, 8, c.minCells)) << c.name;
    EXPECT_EQ(b, before) << c.name;
  }
  // The shallow neighbour's case on solid ground: the pool is placed.
  world::ChunkBlocks b = openFloor(8);
  ASSERT_TRUE(placeLavaPool(b, {8.0f, 8.0f, 1.8f, 0.0f, 0}, 8, 1));
  EXPECT_EQ(lavaDepth(b, 7, 7), 3);
  EXPECT_EQ(lavaDepth(b, 6, 7), 1);
}

// Open cave floors in many chunks: pools appear in the chunk layers at y -32, -16, -96
// and -80 only, in about a quarter of them, cut into the floor.
TEST(DeepLavaPools, OnlyInTheirBands) {
  for (int32_t cy = -8; cy <= 1; ++cy) {
    const bool band = cy == -2 || cy == -1 || cy == -6 || cy == -5;
    int pools = 0;
    for (int32_t cx = 0; cx < 100; ++cx) {
      world::ChunkBlocks b = openFloor(8);
      deepLavaPools(b, cx, cy, 7);
      int lava = 0;
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) {
          const int k = lavaDepth(b, x, z);
          lava += k;
          if (k > 0) {
            EXPECT_EQ(b[world::cellIndex(x, 8, z)], kAir);
          }
        }
      pools += lava > 0;
    }
    if (band) {
      EXPECT_GT(pools, 8) << cy;
      EXPECT_LT(pools, 40) << cy;
    } else {
      EXPECT_EQ(pools, 0) << cy;
    }
  }
}

// Lava that no vein put there is pool lava: nothing open or watery lies beside or under
// it. Underground under the plains, and in the chunk column with a surface pool, where
// no tree grows within five blocks of the lava.
TEST(LavaPools, GeneratedPoolsAreWatertight) {
  auto check = [](const world::Region& region, int& cells) {
    RegionGathers gathers(region);
    for (int x = 0; x < 256; ++x)
      for (int z = 0; z < 256; ++z)
        for (int y = 0; y < 256; ++y) {
          if (localBlock(region, x, y, z) != kLava) continue;
          if (gathers.at(x, y, z).oreAt(region.x * 256 + x, region.y * 256 + y, region.z * 256 + z) == kLava) continue;
          ++cells;
          constexpr int kAround[5][3] = {{0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
          for (const auto& d : kAround) {
            const uint16_t n = localBlock(region, x + d[0], y + d[1], z + d[2]);
            EXPECT_TRUE(n != kAir && n != kWater) << "lava at " << x << " " << y << " " << z << " beside " << n;
          }
        }
  };
  const auto under = testing::generateTestRegion(testing::kUnderPlains);
  int deep = 0;
  check(*under, deep);
  EXPECT_GT(deep, 32);

  // A chunk column whose draw makes a surface pool.
  world::Region surface;
  surface.setCoords(-44, 0, 2);
  for (int cy = 3; cy <= 6; ++cy) generateRegionChunk(surface, 13, cy, 0);
  int top = 0;
  check(surface, top);
  EXPECT_GE(top, 8);
  for (int x = 13 * 16; x < 14 * 16; ++x)
    for (int z = 0; z < 16; ++z)
      for (int y = 48; y < 112; ++y) {
        if (localBlock(surface, x, y, z) != kLava) continue;
        EXPECT_GE(y, 65);
        const int32_t wx = -44 * 256 + x, wz = 2 * 256 + z;
        for (int32_t kz = (wz - 6) >> 3; kz <= (wz + 6) >> 3; ++kz)
          for (int32_t kx = (wx - 6) >> 3; kx <= (wx + 6) >> 3; ++kx) {
            const TreeSite t = treeSite(kx, kz);
            if (t.hasTree) {
              EXPECT_GT(std::hypot(t.x - wx, t.z - wz), 5.0) << "tree beside the lava";
            }
          }
      }
}

}  // namespace
}  // namespace worldgen
