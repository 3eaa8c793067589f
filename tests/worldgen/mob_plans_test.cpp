#include "worldgen/mob_plans.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "test_regions.h"
#include "worldgen/gen_blocks.h"

namespace worldgen {
namespace {

using testing::localBlock;
using world::MobPlanIndex;

constexpr MobPlanIndex kPlans[] = {world::kCowPlan, world::kPigPlan, world::kDwarfPlan};

TEST(MobPlan, DrawnPlansKeepTheirRules) {
  int sides[4] = {};
  for (int32_t r = 0; r < 600; ++r)
    for (const MobPlanDef& def : kMobPlanDefs) {
      world::MobPlan plan;
      plan.spawnedMask = 0x5a;
      initMobPlan(plan, r % 37 - 18, r / 37 - 8, r * 7 % 23 - 11, def.minCount, def.maxCount, def.salt);
      ASSERT_EQ(plan.set, 1);
      ASSERT_GE(plan.count, def.minCount);
      ASSERT_LE(plan.count, def.maxCount);
      ASSERT_EQ(plan.side, plan.count < 5 ? 2 : 3);
      ++sides[plan.side];
      EXPECT_EQ(plan.spawnedMask, 0x5a);
      std::set<int> cells;
      for (int i = 0; i < plan.count; ++i) {
        ASSERT_LT(plan.cells[i], plan.side * plan.side);
        cells.insert(plan.cells[i]);
      }
      ASSERT_EQ(static_cast<int>(cells.size()), int{plan.count});  // distinct: with 4 on 2 x 2, each cell once
    }
  EXPECT_GT(sides[2], 200);
  EXPECT_GT(sides[3], 200);

  // The same region and salt draw the same plan; another salt another one somewhere.
  world::MobPlan a, b;
  initMobPlan(a, 4, 0, 11, 4, 8, 1);
  initMobPlan(b, 4, 0, 11, 4, 8, 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  int differ = 0;
  for (int32_t x = 0; x < 20; ++x) {
    initMobPlan(a, x, 0, 11, 4, 8, 1);
    initMobPlan(b, x, 0, 11, 4, 8, 2000);
    differ += std::memcmp(&a, &b, sizeof a) != 0;
  }
  EXPECT_GT(differ, 10);
}

int gridCellOf(float x, float z, int side) {
  return static_cast<int>(x) * side / 256 + static_cast<int>(z) * side / 256 * side;
}

// Every chunk of a region asked twice for each plan: each spawn fills a distinct slot
// of its plan whose grid cell holds the spot, cows and pigs stand on 2 x 2 flat grass
// with two open cells above, dwarves on a solid floor below y -100.
void checkRegionSpawns(const testing::TestRegion& at, int wantSurface, int wantDwarves) {
  const auto region = testing::generateTestRegion(at);
  for (int pass = 0; pass < 2; ++pass)
    for (int cx = 0; cx < 16; ++cx)
      for (int cz = 0; cz < 16; ++cz)
        for (int cy = 0; cy < 16; ++cy)
          for (MobPlanIndex p : kPlans)
            pickMobSpawnSpots(*region, *region->chunkAt(cx, cy, cz), *region->columnFeatures[cx * 16 + cz], cx, cy, cz, p);
  int surface = 0, dwarves = 0;
  for (MobPlanIndex p : kPlans) {
    const world::MobPlan& plan = region->mobPlans[p];
    const MobPlanDef& def = kMobPlanDefs[p];
    ASSERT_EQ(plan.set, 1) << at.name;
    std::set<int> filled;
    for (const world::MobSpawn& s : region->mobSpawns) {
      if (s.kind != def.kind) continue;
      const int cell = def.underground ? gridCellOf(s.x, s.z, plan.side) : gridCellOf(s.x - 1, s.z - 1, plan.side);
      int slot = -1;
      for (int i = 0; i < plan.count; ++i)
        if (plan.cells[i] == cell) slot = i;
      ASSERT_GE(slot, 0) << at.name << " kind " << int{s.kind};
      EXPECT_TRUE((plan.spawnedMask >> slot) & 1);
      EXPECT_TRUE(filled.insert(slot).second) << "two spawns for one slot";
      const int y = static_cast<int>(s.y);
      if (def.underground) {
        const int x = static_cast<int>(std::floor(s.x)), z = static_cast<int>(std::floor(s.z));
        EXPECT_EQ(s.x - static_cast<float>(x), 0.5f);
        EXPECT_LE(at.y * 256 + y, -100);
        const uint16_t floor = localBlock(*region, x, y - 1, z);
        EXPECT_TRUE(floor != kAir && floor != kWater && floor != 48) << floor;
        EXPECT_EQ(localBlock(*region, x, y, z), kAir);
        EXPECT_EQ(localBlock(*region, x, y + 1, z), kAir);
        ++dwarves;
      } else {
        EXPECT_GE(y, 61);
        EXPECT_LE(y, 101);
        for (int dx = -1; dx <= 0; ++dx)
          for (int dz = -1; dz <= 0; ++dz) {
            const int x = static_cast<int>(s.x) + dx, z = static_cast<int>(s.z) + dz;
            EXPECT_EQ(localBlock(*region, x, y - 1, z), kGrass);
            EXPECT_EQ(localBlock(*region, x, y, z), kAir);
            EXPECT_EQ(localBlock(*region, x, y + 1, z), kAir);
          }
        ++surface;
      }
    }
    EXPECT_EQ(static_cast<int>(filled.size()), std::popcount(static_cast<unsigned>(plan.spawnedMask))) << at.name;
    EXPECT_EQ(plan.spawnedMask >> plan.count, 0) << at.name;
  }
  EXPECT_GE(surface, wantSurface) << at.name;
  EXPECT_GE(dwarves, wantDwarves) << at.name;
  if (wantDwarves == 0) {
    EXPECT_EQ(dwarves, 0) << at.name;
  }
  if (wantSurface == 0) {
    EXPECT_EQ(surface, 0) << at.name;
  }
}

TEST(MobSpawns, SurfaceRegionSpawnsFollowTheirPlans) { checkRegionSpawns(testing::kRiverPlains, 6, 0); }
TEST(MobSpawns, UndergroundRegionSpawnsFollowTheirPlans) { checkRegionSpawns(testing::kUnderPlains, 0, 2); }

TEST(MobSpawns, DwarvesNeedAMixedChunkFromYMinus112Down) {
  world::Region region;
  region.setCoords(3, -1, 5);
  world::GenFeatures f{};
  world::Chunk uniform;
  uniform.setUniformBlock(kAir);
  EXPECT_FALSE(pickMobSpawnSpots(region, uniform, f, 0, 0, 0, world::kDwarfPlan));
  EXPECT_EQ(region.mobPlans[world::kDwarfPlan].set, 0);  // not even drawn

  // A floor with air above it everywhere, in a chunk at y -96 and one at y -112.
  world::Chunk cave;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) cave.setBlock(x, y, z, y == 0 ? kStone : kAir);
  region.mobPlans[world::kDwarfPlan] = {1, 1, 2, {0}, 0};
  EXPECT_FALSE(pickMobSpawnSpots(region, cave, f, 0, 10, 0, world::kDwarfPlan));
  ASSERT_TRUE(pickMobSpawnSpots(region, cave, f, 0, 9, 0, world::kDwarfPlan));
  ASSERT_EQ(region.mobSpawns.size(), 1u);
  EXPECT_EQ(region.mobSpawns[0].y, 256.0f - 112.0f + 1.0f);  // on the floor at y -112
  EXPECT_EQ(region.mobPlans[world::kDwarfPlan].spawnedMask, 1);
  EXPECT_FALSE(pickMobSpawnSpots(region, cave, f, 0, 8, 0, world::kDwarfPlan));  // all slots done
}

// A chunk of flat grass with its top cell at h, the chunk's lowest y at Y.
TEST(MobSpawns, SurfaceSpawnsOnlyInTheHeightWindow) {
  struct Case {
    int32_t Y, h;
    bool spawns;
  } cases[] = {
      {96, 96, true},  {96, 100, true}, {96, 101, false},  // a chunk at 96: surfaces 96 to 100
      {48, 59, false}, {48, 60, true},  {48, 61, true},    // from y 60 up, two cells above inside the chunk
      {64, 77, true},  {64, 78, false},                    // up to Y + 13
      {112, 112, false},
  };
  for (const Case& c : cases) {
    world::Region region;
    region.setCoords(-7, 0, 2);
    region.mobPlans[world::kCowPlan] = {1, 1, 2, {0}, 0};
    world::GenFeatures f{};
    for (int i = 0; i < 256; ++i) {
      f.height[i] = static_cast<float>(c.h) + 0.5f;
      f.surfaceBlock[i] = kGrass;
    }
    world::Chunk chunk;
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z) chunk.setBlock(x, y, z, c.Y + y <= c.h ? kGrass : kAir);
    const bool spawned = pickMobSpawnSpots(region, chunk, f, 0, c.Y / 16, 0, world::kCowPlan);
    EXPECT_EQ(spawned, c.spawns) << "Y " << c.Y << " h " << c.h;
    if (spawned) {
      EXPECT_EQ(region.mobSpawns.at(0).y, static_cast<float>(c.h + 1));
      EXPECT_EQ(region.mobSpawns[0].kind, 3);
    }
  }
}

// A plan from a damaged file, or a grid cell the chunk cannot serve, spawns nothing.
TEST(MobSpawns, BrokenPlansAndOtherGridCellsSpawnNothing) {
  world::GenFeatures f{};
  for (int i = 0; i < 256; ++i) {
    f.height[i] = 70.5f;
    f.surfaceBlock[i] = kGrass;
  }
  world::Chunk chunk;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) chunk.setBlock(x, y, z, 64 + y <= 70 ? kGrass : kAir);
  const world::MobPlan plans[] = {
      {1, 3, 0, {0, 1, 2}, 0},   // side 0
      {1, 9, 3, {0}, 0},         // too many
      {1, 2, 2, {3, 1}, 0},      // grid cells away from chunk (0, 0)
      {1, 0, 2, {}, 0},          // reset by the loader
  };
  for (const world::MobPlan& p : plans) {
    world::Region region;
    region.mobPlans[world::kPigPlan] = p;
    EXPECT_FALSE(pickMobSpawnSpots(region, chunk, f, 0, 4, 0, world::kPigPlan));
    EXPECT_TRUE(region.mobSpawns.empty());
    EXPECT_EQ(region.mobPlans[world::kPigPlan].spawnedMask, 0);
  }
}

}  // namespace
}  // namespace worldgen
