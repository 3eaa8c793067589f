// Ready saplings on a region held by the test: a tree of the generator's shape where
// there is room, nothing where the trunk is blocked, and the crown's cells across the
// region border handed to that region's owner.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "server/region_tick.h"
#include "server/saplings.h"
#include "world/region.h"
#include "worldgen/trees.h"

namespace {

constexpr uint16_t kDirt = 3, kStone = 1, kLog = 6, kLeaves = 7;

std::vector<std::pair<world::RegionKey, std::function<void(world::Region&, server::RegionState&)>>> g_routed;
bool keepRouted(world::RegionKey key, std::function<void(world::Region&, server::RegionState&)> f) {
  g_routed.emplace_back(key, std::move(f));
  return true;
}

class Saplings : public ::testing::Test {
 protected:
  void SetUp() override {
    region.setCoords(0, 0, 0);
    for (int cx = 0; cx < 16; ++cx)
      for (int cz = 0; cz < 16; ++cz)
        for (int cy = 3; cy < 6; ++cy) region.getOrCreateChunk(cx, cy, cz);
    g_routed.clear();
    server::setRegionRouter(keepRouted);
  }
  void TearDown() override { server::setRegionRouter(nullptr); }
  core::IVec3 plant(int32_t x, int32_t z) {
    region.setBlock(x, 63, z, kDirt);
    region.setBlock(x, 64, z, server::kSaplingBlock);
    return {x, 64, z};
  }
  uint16_t at(int32_t x, int32_t y, int32_t z) const { return region.blockAtWorld(x, y, z); }
  world::Region region;
  server::RegionState state;
};

TEST_F(Saplings, AReadySaplingGrowsTheGeneratorsTreeSeededByItsCell) {
  const core::IVec3 s = plant(40, 40);
  server::growSaplings(region, state, {s});
  const int32_t trunk = worldgen::treeTrunkLength(s.x, s.z);
  // Every block the generator's builder names for this cell stands there.
  int blocks = 0;
  worldgen::forEachTreeBlock(s.x, s.y - 1, s.z, trunk, [&](int32_t x, int32_t y, int32_t z, uint16_t id) {
    EXPECT_EQ(at(x, y, z), id) << x << " " << y << " " << z;
    ++blocks;
  });
  EXPECT_EQ(at(s.x, s.y, s.z), kLog);
  EXPECT_EQ(at(s.x, s.y + trunk - 1, s.z), kLog);
  EXPECT_EQ(at(s.x, s.y + trunk, s.z), kLeaves);  // the top
  EXPECT_EQ(at(s.x, s.y + trunk + 1, s.z), 0);
  // Each one told to the rest of the server.
  EXPECT_EQ(int(state.blockNews.size()), blocks);
  EXPECT_TRUE(g_routed.empty());
}

TEST_F(Saplings, ABlockedTrunkWaitsAndTheCrownTakesOnlyAir) {
  const core::IVec3 s = plant(60, 60);
  region.setBlock(s.x, s.y + 2, s.z, kStone);
  server::growSaplings(region, state, {s});
  EXPECT_EQ(at(s.x, s.y, s.z), server::kSaplingBlock);
  EXPECT_TRUE(state.blockNews.empty());
  // Cleared: it grows, and a stone in the crown stays stone.
  region.setBlock(s.x, s.y + 2, s.z, 0);
  const int32_t trunk = worldgen::treeTrunkLength(s.x, s.z);
  region.setBlock(s.x + 1, s.y + trunk - 1, s.z, kStone);
  server::growSaplings(region, state, {s});
  EXPECT_EQ(at(s.x, s.y, s.z), kLog);
  EXPECT_EQ(at(s.x + 1, s.y + trunk - 1, s.z), kStone);
  // A report of a cell that holds no sapling (already grown) changes nothing.
  const size_t news = state.blockNews.size();
  server::growSaplings(region, state, {s});
  EXPECT_EQ(state.blockNews.size(), news);
}

TEST_F(Saplings, CrownCellsAcrossTheBorderGoToTheNeighboursOwner) {
  const core::IVec3 s = plant(255, 100);
  server::growSaplings(region, state, {s});
  EXPECT_EQ(at(s.x, s.y, s.z), kLog);
  ASSERT_FALSE(g_routed.empty());
  for (const auto& [key, work] : g_routed) EXPECT_EQ(key, world::regionKey(1, 0, 0));
}

}  // namespace
