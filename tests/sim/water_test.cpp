#include "sim/water.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/sim/region_driver.h"
#include "tests/support/flat_world.h"
#include "world/world_access.h"

namespace sim {
namespace {

using core::IVec3;

constexpr uint16_t kAir = 0, kGrass = 2, kWater = 5, kTorch = 17, kFire = 65, kFoliage = 85, kWheat = 86,
                   kCotton = 241, kSlab = 120;
constexpr int kFloor = 64, kY = 65;  // grass at y 64, water flows on y 65

constexpr uint16_t flowing(int strength) { return static_cast<uint16_t>(39 + strength); }

// One region (0, 0, 0) with a grass floor at y 64.
struct FlatRegion : ::testing::Test {
  world::RegionMap map;
  world::Region* r = nullptr;
  simtest::RegionDriver driver{map};

  void SetUp() override {
    testsupport::makeFlatWorld(map, 0, 0, 0, 0, kFloor);
    r = map.find(0, 0, 0);
  }
  uint16_t at(int x, int y, int z) const { return world::blockAt(map, x, y, z); }
  void put(int x, int y, int z, uint16_t id) { testsupport::put(map, x, y, z, id); }
  // A block placed by a player: written, and the fluids around it woken.
  void place(int x, int y, int z, uint16_t id) {
    put(x, y, z, id);
    world::Region* owner = map.find(world::regionKeyOfBlock(x, y, z));
    wakeFluidsAround(*owner, {x, y, z});
  }
  // Runs until every fluid queue of the map is empty (at most the given ticks).
  void settle(int maxTicks = 8 * 40) {
    for (int i = 0; i < maxTicks; ++i) {
      driver.tick();
      bool idle = true;
      for (const auto& region : map.regions())
        idle &= region->waterWork.queue.empty() && region->lavaWork.queue.empty() &&
                region->skywaterWork.queue.empty();
      if (idle) return;
    }
    FAIL() << "fluids still moving after " << maxTicks << " ticks";
  }
};

TEST_F(FlatRegion, SourceOnAFlatFloorReachesSevenCellsAndStops) {
  place(128, kY, 128, kWater);
  settle();
  for (int dx = -10; dx <= 10; ++dx)
    for (int dz = -10; dz <= 10; ++dz) {
      const int d = std::abs(dx) + std::abs(dz);
      const uint16_t want = d == 0 ? kWater : d <= 7 ? flowing(8 - d) : kAir;
      ASSERT_EQ(at(128 + dx, kY, 128 + dz), want) << dx << "," << dz;
    }
  // Nothing above the sheet and the floor untouched.
  EXPECT_EQ(at(128, kY + 1, 128), kAir);
  EXPECT_EQ(at(131, kFloor, 128), kGrass);
  // A settled sheet stays as it is.
  const size_t before = driver.written.size();
  driver.run(64);
  EXPECT_EQ(driver.written.size(), before);
}

TEST_F(FlatRegion, OnePassSpreadsOneRing) {
  place(128, kY, 128, kWater);
  driver.run(8);  // the first pass
  EXPECT_EQ(at(129, kY, 128), flowing(7));
  EXPECT_EQ(at(128, kY, 127), flowing(7));
  EXPECT_EQ(at(130, kY, 128), kAir);
  driver.run(7);  // ticks 9..15 do nothing
  EXPECT_EQ(at(130, kY, 128), kAir);
  driver.run(1);  // tick 16
  EXPECT_EQ(at(130, kY, 128), flowing(6));
  EXPECT_EQ(at(129, kY, 129), flowing(6));
}

TEST_F(FlatRegion, AHoleDrawsTheFlow) {
  put(131, kFloor, 128, kAir);  // a hole three cells to +x
  place(128, kY, 128, kWater);
  driver.run(8);
  EXPECT_EQ(at(129, kY, 128), flowing(7));
  EXPECT_EQ(at(127, kY, 128), kAir);
  EXPECT_EQ(at(128, kY, 127), kAir);
  EXPECT_EQ(at(128, kY, 129), kAir);
  settle();
  // A straight run into the hole, which fills; the rest of the floor stays dry.
  EXPECT_EQ(at(130, kY, 128), flowing(6));
  EXPECT_EQ(at(131, kY, 128), flowing(5));
  EXPECT_EQ(at(131, kFloor, 128), flowing(7));
  for (int dx = -8; dx <= 8; ++dx)
    for (int dz = -8; dz <= 8; ++dz) {
      if (dz == 0 && dx >= 0 && dx <= 3) continue;
      ASSERT_EQ(at(128 + dx, kY, 128 + dz), kAir) << dx << "," << dz;
    }
}

TEST_F(FlatRegion, HolesAtEqualDistanceShareTheFlow) {
  put(131, kFloor, 128, kAir);
  put(128, kFloor, 125, kAir);
  place(128, kY, 128, kWater);
  driver.run(8);
  EXPECT_EQ(at(129, kY, 128), flowing(7));
  EXPECT_EQ(at(128, kY, 127), flowing(7));
  EXPECT_EQ(at(127, kY, 128), kAir);
  EXPECT_EQ(at(128, kY, 129), kAir);
  EXPECT_EQ(waterFlowDirections(*r, {128, kY, 128}, kWater), 0b0110);  // +x and -z
}

TEST_F(FlatRegion, FlowSearchDistances) {
  put(131, kFloor, 128, kAir);
  const FlowDistances f = findFlowDirection(*r, {128, kY, 128});
  EXPECT_EQ(f.bestAll, 3);
  EXPECT_EQ(f.best[1], 3);
  // The search stops at the first distance that finds a fall: the longer ways round stay 7.
  EXPECT_EQ(f.best[0], 7);
  EXPECT_EQ(f.best[2], 7);
  EXPECT_EQ(f.best[3], 7);
  // A wall in the way: the search goes round it within its steps.
  put(130, kY, 128, 1);
  const FlowDistances g = findFlowDirection(*r, {128, kY, 128});
  EXPECT_EQ(g.bestAll, 5);
  // Round the wall on either side: the cells met at equal distance carry every first step.
  EXPECT_EQ(g.best[1], 5);
  EXPECT_EQ(g.best[2], 5);
  EXPECT_EQ(g.best[3], 5);
  EXPECT_EQ(g.best[0], 7);
  // Nothing within five steps: every side is 7 and the cell flows every way.
  put(131, kFloor, 128, kGrass);
  EXPECT_EQ(findFlowDirection(*r, {128, kY, 128}).bestAll, 7);
  EXPECT_EQ(waterFlowDirections(*r, {128, kY, 128}, kWater), 0b1111);
}

TEST_F(FlatRegion, FallingWaterAndWhatItFeeds) {
  // A source in the air pours down to the floor.
  place(128, kY + 5, 128, kWater);
  settle();
  for (int y = kY; y < kY + 5; ++y) EXPECT_EQ(at(128, y, 128), flowing(7)) << y;
  // The bottom of the column has water above: strength 8, feeding its sides with 7.
  EXPECT_EQ(waterStrength(*r, {128, kY, 128}, flowing(7)), 8);
  EXPECT_EQ(at(129, kY, 128), flowing(7));
  EXPECT_EQ(at(130, kY, 128), flowing(6));
  // The source in the air does not spread sideways.
  EXPECT_EQ(at(129, kY + 5, 128), kAir);
  // A cell with water above becomes water_7 whatever its neighbours hold.
  put(140, kY + 1, 140, kWater);
  put(140, kY, 140, flowing(2));
  EXPECT_EQ(waterCellStep(*r, {140, kY, 140}), flowing(7));
}

TEST_F(FlatRegion, NewSourcesFormOnlyOnSolidGround) {
  struct Case {
    const char* name;
    IVec3 second;  // the other source beside (128, y, 128)
    uint16_t under;
    uint16_t want;
  } cases[] = {
      {"opposite sides on grass", {129, kY, 128}, kGrass, kWater},
      {"corner sides on grass", {128, kY, 129}, kGrass, kWater},
      {"above air", {129, kY, 128}, kAir, flowing(7)},
      {"above water", {129, kY, 128}, flowing(7), flowing(7)},
  };
  for (const auto& c : cases) {
    world::RegionMap m;
    testsupport::makeFlatWorld(m, 0, 0, 0, 0, kFloor);
    world::Region& region = *m.find(0, 0, 0);
    testsupport::put(m, 127, kY, 128, kWater);
    testsupport::put(m, c.second.x, c.second.y, c.second.z, kWater);
    testsupport::put(m, 128, kFloor, 128, c.under);
    EXPECT_EQ(waterCellStep(region, {128, kY, 128}), c.want) << c.name;
  }
}

TEST_F(FlatRegion, FlowingWaterTakesOneLessThanItsFeedAndDriesAtOnce) {
  put(128, kY, 128, flowing(5));
  put(129, kY, 128, flowing(1));
  EXPECT_EQ(waterCellStep(*r, {129, kY, 128}), flowing(4));  // fed by a flowing cell
  put(128, kY, 128, kAir);
  put(129, kY, 128, flowing(6));
  EXPECT_EQ(waterCellStep(*r, {129, kY, 128}), kAir);  // no feed: air, not water_5
}

TEST_F(FlatRegion, WaterWashesAwayPlantsAndTorchesAndPutsOutFire) {
  put(129, kY, 128, kTorch);
  put(127, kY, 128, kFoliage);
  put(128, kY, 129, kWheat);
  put(128, kY, 127, kFire);
  put(137, kY, 128, kTorch);  // beyond reach
  put(130, kY, 128, kCotton + 3);
  place(128, kY, 128, kWater);
  settle();
  EXPECT_EQ(at(129, kY, 128), flowing(7));
  EXPECT_EQ(at(128, kY, 127), flowing(7));
  EXPECT_EQ(at(137, kY, 128), kTorch);
  std::vector<std::pair<IVec3, uint16_t>> washed;
  for (const auto& w : driver.washed) washed.push_back({w.pos, w.id});
  const std::vector<std::pair<IVec3, uint16_t>> want = {
      {{127, kY, 128}, kFoliage}, {{129, kY, 128}, kTorch}, {{128, kY, 129}, kWheat}, {{130, kY, 128}, kCotton + 3}};
  EXPECT_EQ(washed, want);  // the fire is put out without a report
}

TEST_F(FlatRegion, APassTakesAtMost4096Positions) {
  // An outside position at the front is dropped and still counts.
  r->waterWork.queue.push_back({-5, kY, 3});
  r->waterWork.queued.insert({-5, kY, 3});
  for (int i = 0; i < 9999; ++i) enqueueWater(*r, {i % 200, kY, i / 200});
  ASSERT_EQ(r->waterWork.queue.size(), 10000u);
  std::vector<IVec3> changed;
  std::vector<FluidInflowRecord> inflow;
  std::vector<FluidCellRecord> cells;
  std::vector<WashedBlock> washed;
  r->tick = 8;
  waterPass(*r, changed, inflow, cells, washed);
  EXPECT_EQ(r->waterWork.queue.size(), 5904u);
  EXPECT_EQ(r->waterWork.queued.size(), 5904u);
  EXPECT_EQ(r->waterWork.queue.front(), (IVec3{4095 % 200, kY, 4095 / 200}));
  EXPECT_FALSE(r->waterWork.queued.count({-5, kY, 3}));
  // Nothing outside the region or without a chunk is queued, and nothing twice.
  enqueueWater(*r, {256, kY, 0});
  enqueueWater(*r, {0, 200, 0});
  enqueueWater(*r, {4095 % 200, kY, 4095 / 200});
  EXPECT_EQ(r->waterWork.queue.size(), 5904u);
}

TEST_F(FlatRegion, PassRunsOnlyOnMultiplesOfEight) {
  place(128, kY, 128, kWater);
  std::vector<IVec3> changed;
  std::vector<FluidInflowRecord> inflow;
  std::vector<FluidCellRecord> cells;
  std::vector<WashedBlock> washed;
  for (uint64_t t = 1; t <= 7; ++t) {
    r->tick = t;
    waterPass(*r, changed, inflow, cells, washed);
  }
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(r->waterWork.queue.size(), 7u);
  r->tick = 8;
  waterPass(*r, changed, inflow, cells, washed);
  EXPECT_EQ(changed.size(), 4u);
}

TEST_F(FlatRegion, FlowingWaterBesideAnUnknownFaceKeepsItsLevel) {
  put(0, kY, 128, flowing(3));  // on the -x face, nothing feeds it
  EXPECT_TRUE(waterOnUnknownFace(*r, {0, kY, 128}));
  EXPECT_EQ(waterCellStep(*r, {0, kY, 128}), flowing(3));
  r->waterWork.knownFaces = world::kFaceNegX;
  EXPECT_FALSE(waterOnUnknownFace(*r, {0, kY, 128}));
  EXPECT_EQ(waterCellStep(*r, {0, kY, 128}), kAir);
  // The top face counts too.
  world::Region& top = *map.create(0, 1, 0);
  top.getOrCreateChunk(8, 15, 8);
  testsupport::put(map, 130, 511, 130, flowing(2));
  top.waterWork.knownFaces = 15;
  EXPECT_TRUE(waterOnUnknownFace(top, {130, 511, 130}));
}

TEST(WaterBelow, TheBottomOfTheWorldIsBedrock) {
  world::Region r;
  r.setCoords(0, -2, 0);
  r.getOrCreateChunk(0, 0, 0);
  r.setBlock(5, -512, 5, kWater);
  uint16_t id = 0;
  ASSERT_TRUE(waterBlockBelow(r, {6, -512, 5}, id));
  EXPECT_EQ(id, 15);
  EXPECT_EQ(waterCellStep(r, {6, -512, 5}), flowing(7));
}

TEST(WaterBelow, BottomLayerNeedsTheRegionBelow) {
  world::Region r;
  r.getOrCreateChunk(0, 0, 0);
  r.setBlock(5, 0, 5, kWater);
  r.setBlock(5, 0, 7, kWater);
  uint16_t id = 0;
  EXPECT_FALSE(waterBlockBelow(r, {6, 0, 5}, id));
  // Unknown ground: no new source, no feed to a dry cell, and a flowing neighbour keeps its level.
  EXPECT_EQ(waterCellStep(r, {5, 0, 6}), kAir);
  EXPECT_EQ(waterCellStep(r, {6, 0, 5}), kAir);
  r.setBlock(6, 0, 5, flowing(3));
  EXPECT_EQ(waterCellStep(r, {6, 0, 5}), flowing(3));

  // The region below reports stone under the source and the dry cell: the source feeds it.
  EXPECT_TRUE(deliverWaterCell(r, {{5, 0, 5}, 4, 1, 7}));
  EXPECT_TRUE(deliverWaterCell(r, {{6, 0, 5}, 4, 1, 7}));
  EXPECT_FALSE(deliverWaterCell(r, {{5, 0, 5}, 4, 1, 7}));  // nothing new
  ASSERT_TRUE(waterBlockBelow(r, {5, 0, 5}, id));
  EXPECT_EQ(id, 1);
  r.setBlock(6, 0, 5, kAir);
  EXPECT_EQ(waterCellStep(r, {6, 0, 5}), flowing(7));
  // Records queue the cells they change, and records for other regions are refused.
  EXPECT_EQ(r.waterWork.queue.size(), 2u);
  EXPECT_FALSE(deliverWaterCell(r, {{-1, 0, 5}, 4, 1, 7}));
}

TEST(WaterRecords, DeliveryFillsTheEntryFields) {
  world::Region r;
  r.getOrCreateChunk(0, 4, 0);
  const IVec3 p{0, 70, 3};
  EXPECT_TRUE(deliverWaterInflow(r, {p, 0, 6, 1, 1, 1, 1}));
  EXPECT_TRUE(deliverWaterInflow(r, {p, 4, 7, 1, 0, 1, 1}));
  const world::FluidBorderInflow& e = r.waterWork.inflow.at(p);
  EXPECT_EQ(e.level[0], 6);
  EXPECT_EQ(e.levelAbove, 7);
  EXPECT_EQ(e.spreadsMask, 1);
  EXPECT_EQ(e.belowKnownMask, 1);
  EXPECT_EQ(e.towardMask, 1 | 16);
  EXPECT_EQ(e.sourceMask, 1);
  EXPECT_EQ(waterSourceSides(r, p), 1);
  EXPECT_EQ(waterBorderInflow(r, p, true), 7);
  // The same side reporting that the water is gone clears its bits.
  EXPECT_TRUE(deliverWaterInflow(r, {p, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(r.waterWork.inflow.at(p).sourceMask, 0);
  EXPECT_EQ(r.waterWork.inflow.at(p).spreadsMask, 0);

  // A fresh cell entry reads as absent in the fields a record does not fill.
  EXPECT_TRUE(deliverWaterCell(r, {p, 1, 0, 2}));
  const world::FluidBorderCell& c = r.waterWork.outside.at(p);
  EXPECT_EQ(c.idBelowKnown, 0);
  EXPECT_EQ(c.distance(0), 7);
  EXPECT_EQ(c.distance(1), 2);
  EXPECT_EQ(c.distance(2), 7);
  EXPECT_EQ(c.distance(3), 7);
}

TEST(WaterRecords, StrictAndLooseInflow) {
  world::Region r;
  r.getOrCreateChunk(0, 4, 0);
  const IVec3 p{0, 70, 3};
  // Side 0 offers 5 but does not flow toward the cell; side 2 offers 3, flowing toward it.
  deliverWaterInflow(r, {p, 0, 5, 0, 0, 1, 1});
  deliverWaterInflow(r, {p, 2, 3, 1, 0, 1, 1});
  EXPECT_EQ(waterBorderInflow(r, p, true), 3);
  EXPECT_EQ(waterBorderInflow(r, p, false), 5);
  // A neighbour that does not spread but offers a level keeps the cell's own strength.
  deliverWaterInflow(r, {p, 3, 2, 0, 0, 0, 1});
  r.setBlock(p.x, p.y, p.z, flowing(6));
  EXPECT_EQ(waterBorderInflow(r, p, false), 6);
}

TEST(WaterRecords, ReportedDistancesSteerTheSearch) {
  world::Region r;
  r.getOrCreateChunk(15, 4, 8);
  for (int x = 240; x < 256; ++x)
    for (int z = 128; z < 144; ++z) r.setBlock(x, 64, z, kGrass);
  // The cell across the +x face of (255, 65, 130) can fall at once.
  deliverWaterCell(r, {{255, 65, 130}, 1, 0, 0});
  const FlowDistances f = findFlowDirection(r, {253, 65, 130});
  EXPECT_EQ(f.bestAll, 3);
  EXPECT_EQ(f.best[1], 3);
  EXPECT_EQ(f.best[2], 7);
  EXPECT_EQ(waterFlowDirections(r, {253, 65, 130}, kWater), 0b0010);
  // A report that makes the total longer than five steps does not count.
  r.waterWork.outside.clear();
  deliverWaterCell(r, {{255, 65, 130}, 1, 0, 4});
  EXPECT_EQ(findFlowDirection(r, {253, 65, 130}).bestAll, 7);
}

TEST(WaterRecords, ExportOfAFaceCell) {
  world::Region r;
  r.getOrCreateChunk(15, 4, 8);
  for (int x = 240; x < 256; ++x)
    for (int z = 128; z < 144; ++z) r.setBlock(x, 64, z, kGrass);
  r.setBlock(255, 65, 130, kWater);
  std::vector<FluidInflowRecord> inflow;
  std::vector<FluidCellRecord> cells;
  waterBorderExport(r, {255, 65, 130}, kWater, inflow, cells);
  ASSERT_EQ(inflow.size(), 1u);
  EXPECT_EQ(inflow[0], (FluidInflowRecord{{256, 65, 130}, 0, 7, 1, 1, 1, 1}));
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0], (FluidCellRecord{{256, 65, 130}, 0, 0, 7}));
  // Interior cells address nobody; a dried face cell still reports that the water is gone.
  inflow.clear();
  cells.clear();
  waterBorderExport(r, {250, 65, 130}, kWater, inflow, cells);
  EXPECT_TRUE(inflow.empty());
  r.setBlock(255, 65, 130, kAir);
  waterBorderExport(r, {255, 65, 130}, kAir, inflow, cells);
  ASSERT_EQ(inflow.size(), 1u);
  EXPECT_EQ(inflow[0], (FluidInflowRecord{{256, 65, 130}, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(cells[0].fallDistance, 7);  // solid below, nothing found
}

TEST(WaterRecords, SpillReportsEveryWaterCellOfAFace) {
  world::Region r;
  r.getOrCreateChunk(15, 4, 0);
  r.getOrCreateChunk(15, 4, 1).setUniformBlock(kWater);
  r.getOrCreateChunk(15, 5, 0).setUniformBlock(1);  // stone: skipped without a look
  r.setBlock(255, 70, 3, kWater);
  r.setBlock(254, 70, 4, kWater);  // not on the face
  std::vector<FluidInflowRecord> inflow;
  std::vector<FluidCellRecord> cells;
  waterBorderSpill(r, {1, 0, 0}, inflow, cells);
  EXPECT_EQ(inflow.size(), 1u + 256u);
  EXPECT_EQ(cells.size(), inflow.size());
  for (const auto& rec : inflow) EXPECT_EQ(rec.pos.x, 256);
  EXPECT_EQ(inflow[0].pos, (IVec3{256, 70, 3}));
  inflow.clear();
  waterBorderSpill(r, {-1, 0, 0}, inflow, cells);
  EXPECT_TRUE(inflow.empty());
}

TEST_F(FlatRegion, SlabsHoldNoWaterBack) {
  // Ids outside the enterable set are solid for water and never change.
  put(129, kY, 128, kSlab);
  put(128, kY, 128, kWater);
  EXPECT_EQ(waterCellStep(*r, {129, kY, 128}), kSlab);
  EXPECT_FALSE(waterCanEnter(kSlab));
  EXPECT_TRUE(waterCanEnter(kFire));
  EXPECT_FALSE(waterCanEnter(48));
}

// Two regions side by side along x: a source three cells from the border.
struct TwoRegions : ::testing::Test {
  world::RegionMap map;
  simtest::RegionDriver driver{map};

  void SetUp() override {
    testsupport::makeFlatWorld(map, 0, 1, 0, 0, kFloor);
    driver.connectNeighbours();
  }
  uint16_t at(int x, int y, int z) const { return world::blockAt(map, x, y, z); }
  void place(int x, int y, int z, uint16_t id) {
    testsupport::put(map, x, y, z, id);
    wakeFluidsAround(*map.find(world::regionKeyOfBlock(x, y, z)), {x, y, z});
  }
  void settle() {
    for (int i = 0; i < 8 * 60; ++i) {
      driver.tick();
      bool idle = true;
      for (const auto& region : map.regions()) idle &= region->waterWork.queue.empty();
      if (idle) return;
    }
    FAIL() << "water still moving";
  }
};

TEST_F(TwoRegions, WaterCrossesTheBorderAsIfThereWereNone) {
  place(253, kY, 128, kWater);
  settle();
  for (int dx = -10; dx <= 10; ++dx)
    for (int dz = -10; dz <= 10; ++dz) {
      const int d = std::abs(dx) + std::abs(dz);
      const uint16_t want = d == 0 ? kWater : d <= 7 ? flowing(8 - d) : kAir;
      ASSERT_EQ(at(253 + dx, kY, 128 + dz), want) << dx << "," << dz;
    }
  EXPECT_GT(driver.fluidRecordsDelivered, 0u);
  // The region across learned where the water stands.
  const world::Region& east = *map.find(1, 0, 0);
  EXPECT_EQ(east.waterWork.inflow.at({256, kY, 128}).level[0], 5);
}

TEST_F(TwoRegions, WaterRemovedBeyondTheBorderDriesUp) {
  place(253, kY, 128, kWater);
  settle();
  place(253, kY, 128, kAir);
  settle();
  for (int dx = -10; dx <= 10; ++dx)
    for (int dz = -10; dz <= 10; ++dz) ASSERT_EQ(at(253 + dx, kY, 128 + dz), kAir) << dx << "," << dz;
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

TEST(WaterAboveTheWriteLimit, NothingIsReportedThatCannotBeWritten) {
  // Water loaded above y 1535, where no write takes effect: the pass must not report it
  // as changed (and so queue its neighbours again) pass after pass.
  world::Region r;
  r.setCoords(0, 6, 0);
  world::Chunk& c = r.getOrCreateChunk(0, 4, 0);  // y 1600..1615
  c.setBlock(5, 0, 5, flowing(3));                // nothing feeds it: it would dry up
  r.waterWork.knownFaces = 31;
  enqueueWater(r, {5, 1600, 5});
  std::vector<IVec3> changed;
  std::vector<FluidInflowRecord> inflow;
  std::vector<FluidCellRecord> cells;
  std::vector<WashedBlock> washed;
  r.tick = 8;
  waterPass(r, changed, inflow, cells, washed);
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(r.waterWork.queue.empty());
  EXPECT_EQ(c.getBlock(5, 0, 5), flowing(3));
}

}  // namespace
}  // namespace sim
