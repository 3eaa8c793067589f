/*
 * Tests how planted crops and saplings grow in one region. A test plants blocks and their growth
 * records, runs growCrops at a tick on which it acts, then checks the block ids, the records and
 * the two output lists of cells. A record lives in the region's crops map under its region-local
 * cell, apart from the block itself, so the two can disagree, and several tests make them do so.
 * Expected gains are fixed numbers per pass: 8 or 5 points for a crop, 8 for a sapling.
 */
#include "sim/crops.h"

#include <gtest/gtest.h>

#include "tests/support/flat_world.h"
#include "world/world_access.h"

namespace sim {
namespace {

using core::IVec3;

// A crop's stage is an offset from its first id: wheat runs from 86 to 93 and cotton from 241 to
// 248. Offset 7 is the last stage, after which no record is kept.
constexpr uint16_t kAir = 0, kStone = 1, kGrass = 2, kWater = 5, kLava = 48, kTilled = 95, kSky = 188,
                   kSapling = 199, kWheat = 86, kCotton = 241;
constexpr int kFloor = 64, kY = 65;

// A higher pace means a slower plant. At pace 0 a lit and watered crop gaining 8 points a pass
// needs 95 passes for its first 754 points; at pace 255 a stage takes 891. Saplings spread far
// wider, from 288 to 2880.
TEST(CropThresholds, SinglePrecisionInOrder) {
  struct Case {
    uint8_t pace;
    uint16_t crop, sapling;
  } cases[] = {{0, 754, 288}, {1, 755, 298}, {100, 808, 1304}, {128, 823, 1589}, {200, 862, 2321}, {255, 891, 2880}};
  for (const auto& c : cases) {
    EXPECT_EQ(cropStageThreshold(c.pace), c.crop) << int(c.pace);
    EXPECT_EQ(saplingThreshold(c.pace), c.sapling) << int(c.pace);
  }
}

// The phase shifts the ticks on which a region acts: a pass runs when tick + phase divides by 150,
// so phase 12 first acts at tick 138 and phase 49 at tick 101.
TEST(CropPhase, HashedFromTheRegionKey) {
  world::Region r;
  EXPECT_EQ(cropPhase(r), 12u);
  r.setCoords(1, 0, 0);
  EXPECT_EQ(cropPhase(r), 49u);
  r.setCoords(-1, 2, -3);
  EXPECT_EQ(cropPhase(r), 36u);
}

// Farmland in region (0, 0, 0): tilled dirt at y 64 with a crop on it, in a lit chunk.
struct Farm : ::testing::Test {
  world::RegionMap map;
  world::Region* r = nullptr;
  world::Chunk* chunk = nullptr;  // (6, 4, 6): x and z 96..111, y 64..79
  std::vector<IVec3> grown, saplings;

  void SetUp() override {
    testsupport::makeFlatWorld(map, 0, 0, 0, 0, kFloor);
    r = map.find(0, 0, 0);
    chunk = r->chunkAt(6, 4, 6);
    // Sky light sits in the high four bits and block light in the low four, so 0xF0 is full sky
    // light and no block light.
    chunk->setUniformLight(0xF0);
    chunk->lightReady = 1;
  }
  uint16_t at(IVec3 p) const { return r->blockAtWorld(p.x, p.y, p.z); }
  void put(IVec3 p, uint16_t id) { r->setBlock(p.x, p.y, p.z, id); }
  static uint32_t key(IVec3 p) { return world::cellKey(p.x & 255, p.y & 255, p.z & 255); }
  // A crop on tilled dirt, watered from the -x side when watered.
  IVec3 plant(int x, int z, uint16_t id, bool watered, uint16_t growth = 0, uint8_t pace = 0) {
    const IVec3 p{x, kY, z};
    put({x, kFloor, z}, kTilled);
    // The water replaces the soil cell at x - 1, so crops in one row need at least two blocks
    // between them or a later one would wipe out its neighbour's soil.
    if (watered) put({x - 1, kFloor, z}, kWater);
    put(p, id);
    r->crops[key(p)] = {growth, pace};
    return p;
  }
  // Runs the pass at the next tick on which it acts.
  void pass() {
    // The tick moves before the test, so two calls in a row run two separate passes, 150 ticks
    // apart.
    do ++r->tick;
    while ((r->tick + cropPhase(*r)) % 150 != 0);
    growCrops(*r, grown, saplings);
  }
  // at() throws when the record is gone, so this suits only plants that still have one.
  uint16_t growth(IVec3 p) const { return r->crops.at(key(p)).growth; }
};

TEST_F(Farm, PassRunsOnlyAtItsPhase) {
  const IVec3 p = plant(100, 100, kWheat, true);
  std::vector<uint64_t> ran;
  // Four passes add at most 32 points, far below the 754 of a stage, so growth only rises here and
  // each change marks one pass.
  for (uint64_t t = 0; t < 600; ++t) {
    r->tick = t;
    const uint16_t before = growth(p);
    growCrops(*r, grown, saplings);
    if (growth(p) != before) ran.push_back(t);
  }
  EXPECT_EQ(ran, (std::vector<uint64_t>{138, 288, 438, 588}));  // phase 12
}

TEST_F(Farm, GrowthByLightAndWater) {
  // Sky light of 9 or more and water each suffice for 5 points, and both together give 8. Block
  // light does not stand in for sky light, and while the chunk's light is not ready even a watered
  // crop gains nothing.
  struct Case {
    const char* name;
    uint8_t light;
    bool watered;
    uint8_t lightReady;
    uint16_t gain;
  } cases[] = {
      {"lit and watered", 0xF0, true, 1, 8},
      {"lit, dry", 0xF0, false, 1, 5},
      {"sky 9 exactly, dry", 0x90, false, 1, 5},
      {"sky 8 with block light 15, watered", 0x8F, true, 1, 5},
      {"dark and dry", 0x8F, false, 1, 0},
      {"light not computed yet", 0xF0, true, 0, 0},
  };
  for (const auto& c : cases) {
    r->crops.clear();
    chunk->setUniformLight(c.light);
    chunk->lightReady = c.lightReady;
    // Takes away the water that an earlier case left beside the soil.
    put({99, kFloor, 100}, kGrass);
    const IVec3 p = plant(100, 100, kWheat + 2, c.watered, 100);
    pass();
    EXPECT_EQ(growth(p), 100 + c.gain) << c.name;
    EXPECT_EQ(at(p), kWheat + 2) << c.name;
  }
}

TEST_F(Farm, AStageAdvancesAtTheExactThreshold) {
  // Each plant is lit and watered, so the pass adds 8 before comparing. At pace 0, 745 becomes 753
  // and stays, 746 reaches 754 and advances with 0 left, and 756 leaves 10. Starting from 1500
  // gives 1508, yet the plant gains one stage only and ends at 0, not at 754.
  const uint16_t t0 = cropStageThreshold(0), t255 = cropStageThreshold(255);
  struct Case {
    const char* name;
    uint16_t growth;
    uint8_t pace;
    bool advances;
    uint16_t after;
  } cases[] = {
      {"one short", static_cast<uint16_t>(t0 - 9), 0, false, static_cast<uint16_t>(t0 - 1)},
      {"exactly", static_cast<uint16_t>(t0 - 8), 0, true, 0},
      {"ten spare", static_cast<uint16_t>(t0 + 2), 0, true, 10},
      {"a whole threshold spare", static_cast<uint16_t>(2 * t0 - 8), 0, true, 0},
      {"slow plant one short", static_cast<uint16_t>(t255 - 9), 255, false, static_cast<uint16_t>(t255 - 1)},
      {"slow plant exactly", static_cast<uint16_t>(t255 - 8), 255, true, 0},
  };
  int z = 96;
  for (const auto& c : cases) {
    // Without this, the plant left at 753 by the first case would advance in the next pass and
    // show up in grown as well.
    r->crops.clear();
    const IVec3 p = plant(100, z += 2, kWheat + 3, true, c.growth, c.pace);
    grown.clear();
    pass();
    EXPECT_EQ(at(p), c.advances ? kWheat + 4 : kWheat + 3) << c.name;
    EXPECT_EQ(growth(p), c.after) << c.name;
    EXPECT_EQ(grown, c.advances ? std::vector<IVec3>{p} : std::vector<IVec3>{}) << c.name;
  }
}

TEST_F(Farm, FullyGrownAndRemovedPlantsLoseTheirRecords) {
  const uint16_t t0 = cropStageThreshold(0);
  // Reaching offset 7 in this pass reports the cell in grown and drops its record at once, while a
  // plant already at offset 7 loses its record unreported.
  const IVec3 ripening = plant(100, 100, kWheat + 6, true, t0 - 8);
  const IVec3 ripe = plant(102, 100, kCotton + 7, true);
  const IVec3 gone = plant(104, 100, kWheat, true);
  put(gone, kAir);
  const IVec3 replaced = plant(106, 100, kCotton, true);
  put(replaced, kStone);
  const IVec3 cotton = plant(108, 100, kCotton + 6, true, t0 - 8);
  r->crops[key({20, kY, 20})] = {0, 0};   // air: nothing was planted there
  r->crops[key({20, 200, 20})] = {0, 0};  // no chunk there
  pass();
  EXPECT_EQ(at(ripening), kWheat + 7);
  EXPECT_EQ(at(cotton), kCotton + 7);
  ASSERT_EQ(grown.size(), 2u);  // in the order of the map
  EXPECT_TRUE((grown[0] == ripening && grown[1] == cotton) || (grown[0] == cotton && grown[1] == ripening));
  EXPECT_EQ(at(ripe), kCotton + 7);
  EXPECT_TRUE(r->crops.empty());
}

TEST_F(Farm, WaterMustBeBesideOrBelowTheSoil) {
  struct Case {
    const char* name;
    IVec3 waterAt;  // offset from the soil
    uint16_t fluid;
    bool watered;
  } cases[] = {
      {"-x", {-1, 0, 0}, kWater, true},      {"+x", {1, 0, 0}, 40, true},     {"-z", {0, 0, -1}, kSky, true},
      {"+z", {0, 0, 1}, 195, true},          {"below", {0, -1, 0}, kWater, true},
      {"diagonal", {1, 0, 1}, kWater, false}, {"above", {0, 1, 0}, kWater, false},
      {"lava beside", {1, 0, 0}, kLava, false},
  };
  int x = 96;
  for (const auto& c : cases) {
    // Steps of 3 keep one case's fluid from touching the next case's soil: soil at x reaches x + 1
    // at most, and the next reaches back to x + 2.
    const IVec3 soil{x += 3, kFloor, 104};
    put(soil, kTilled);
    put({soil.x + c.waterAt.x, soil.y + c.waterAt.y, soil.z + c.waterAt.z}, c.fluid);
    EXPECT_EQ(soilWatered(*r, soil), c.watered) << c.name;
  }
  // Soil must be tilled dirt.
  put({120, kFloor, 104}, kGrass);
  // Replaces the lava of the last case, so the grass at 120 has water beside it and fails only for
  // not being tilled.
  put({121, kFloor, 104}, kWater);
  EXPECT_FALSE(soilWatered(*r, {120, kFloor, 104}));
  EXPECT_FALSE(soilWatered(*r, {-1, kFloor, 104}));  // outside the region
}

TEST_F(Farm, SaplingsGrowInAnyLightAndStayReady) {
  chunk->setUniformLight(0);
  chunk->lightReady = 0;
  const uint16_t threshold = saplingThreshold(0);
  const IVec3 p{100, kY, 100};
  put(p, kSapling);
  // From 276 the first pass gives 284. The second would give 292 but stops at the threshold of
  // 288.
  r->crops[key(p)] = {static_cast<uint16_t>(threshold - 12), 0};
  pass();
  EXPECT_EQ(growth(p), threshold - 4);
  EXPECT_TRUE(saplings.empty());
  pass();
  EXPECT_EQ(growth(p), threshold);  // capped, and ready at once
  EXPECT_EQ(saplings, std::vector<IVec3>{p});
  pass();
  // The list is appended to, not cleared, and a ready sapling is reported again on each pass while
  // its block stays unchanged.
  EXPECT_EQ(saplings, (std::vector<IVec3>{p, p}));
  EXPECT_EQ(at(p), kSapling);
}

TEST(CropRegion, OutsideTheWorldLosesItsRecords) {
  world::Region r;
  r.setCoords(0, 8, 0);
  r.getOrCreateChunk(0, 0, 0).setBlock(1, 1, 1, kWheat);
  r.crops[world::cellKey(1, 1, 1)] = {0, 0};
  std::vector<IVec3> grown, saplings;
  // 150 ticks in a row include exactly one acting tick whatever the phase, so the test need not
  // know it. The wheat block is really there, so the record is not lost for want of a plant.
  for (r.tick = 0; r.tick < 150; ++r.tick) growCrops(r, grown, saplings);
  EXPECT_TRUE(r.crops.empty());
}

}  // namespace
}  // namespace sim
