/*
 * Exercises how lava and skywater spread, fall and cross region borders, and how lava hardens
 * where it meets water. The FluidWorld tests place blocks in a flat two-region world, wake the
 * fluids around them and tick the driver until every fluid queue is empty, then compare the cells
 * with the expected pattern. Other tests call a single cell step, flow search or contact function
 * directly on a region, so that one rule can be checked without a pass running. Fluid strength is
 * part of the block id, which is why the expectations are written as ids.
 */
#include "sim/lava.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>

#include "sim/skywater.h"
#include "sim/water.h"
#include "tests/sim/region_driver.h"
#include "tests/support/flat_world.h"
#include "world/world_access.h"

namespace sim {
namespace {

using core::IVec3;

constexpr uint16_t kAir = 0, kStone = 1, kWater = 5, kCobble = 47, kLava = 48, kObsidian = 183,
                   kSky = 188;
constexpr int kFloor = 64, kY = 65;

// For lava and skywater, s = 0 is the source itself (kLava, kSky) and a larger s is stronger
// flowing fluid. Water differs: its source is id 5, outside the range that starts at 39, so
// water(0) is not kWater.
constexpr uint16_t lava(int s) { return static_cast<uint16_t>(48 + s); }
constexpr uint16_t sky(int s) { return static_cast<uint16_t>(188 + s); }
constexpr uint16_t water(int s) { return static_cast<uint16_t>(39 + s); }

struct FluidWorld : ::testing::Test {
  world::RegionMap map;
  simtest::RegionDriver driver{map};
  world::Region* r = nullptr;

  void SetUp() override {
    // Two regions side by side along x, with the border at x = 256. The top floor block is at
    // kFloor, which makes kY the first open layer.
    testsupport::makeFlatWorld(map, 0, 1, 0, 0, kFloor);
    driver.connectNeighbours();
    r = map.find(0, 0, 0);
  }
  uint16_t at(int x, int y, int z) const { return world::blockAt(map, x, y, z); }
  void put(int x, int y, int z, uint16_t id) { testsupport::put(map, x, y, z, id); }
  void place(int x, int y, int z, uint16_t id) {
    put(x, y, z, id);
    // The wake follows the write and goes to the region that owns the block, which may be the
    // eastern one.
    wakeFluidsAround(*map.find(world::regionKeyOfBlock(x, y, z)), {x, y, z});
  }
  void settle() {
    // The limit of 800 ticks leaves room for 40 lava passes, as lava moves only every 20th tick.
    for (int i = 0; i < 20 * 40; ++i) {
      driver.tick();
      bool idle = true;
      for (const auto& region : map.regions())
        idle &= region->waterWork.queue.empty() && region->lavaWork.queue.empty() &&
                region->skywaterWork.queue.empty();
      // Every region's three queues must be empty, or a flow still waiting across the border would
      // be missed.
      if (idle) return;
    }
    // FAIL returns from settle only; the calling test still goes on to its own checks.
    FAIL() << "fluids still moving";
  }
  // The sheet around (cx, kY, cz): the id at Manhattan distance d is want(d).
  template <class Want>
  void expectSheet(int cx, int cz, Want want) {
    // The square reaches 6 cells out, well past the 3 that the fluids cover, so a flow that runs
    // too far is caught as well.
    for (int dx = -6; dx <= 6; ++dx)
      for (int dz = -6; dz <= 6; ++dz)
        ASSERT_EQ(at(cx + dx, kY, cz + dz), want(std::abs(dx) + std::abs(dz))) << dx << "," << dz;
  }
};

TEST_F(FluidWorld, LavaSourceReachesThreeCells) {
  place(128, kY, 128, kLava);
  settle();
  // Each cell costs 2 levels: lava_6, lava_4 and lava_2 at distances 1 to 3, and nothing is left
  // for a fourth.
  expectSheet(128, 128, [](int d) { return d == 0 ? kLava : d <= 3 ? lava(8 - 2 * d) : kAir; });
}

TEST_F(FluidWorld, LavaCrossesTheBorderIntoItsOwnMaps) {
  // Two cells west of the border: 255 holds lava_6, and 256, the first cell of the eastern region,
  // gets lava_4.
  place(254, kY, 128, kLava);
  settle();
  expectSheet(254, 128, [](int d) { return d == 0 ? kLava : d <= 3 ? lava(8 - 2 * d) : kAir; });
  const world::Region& east = *map.find(1, 0, 0);
  EXPECT_EQ(east.lavaWork.inflow.at({256, kY, 128}).level[0], 4);  // lava_6 offers 4
  // The other fluids' passes looked at the same face cells and report no water there.
  for (const auto* work : {&east.waterWork, &east.skywaterWork})
    for (const auto& [pos, e] : work->inflow) {
      // Entries for these cells may exist, but all their fields must be zero; OR-ing them makes
      // one stray bit fail the check.
      EXPECT_EQ(e.level[0] | e.level[1] | e.level[2] | e.level[3] | e.levelAbove, 0);
      EXPECT_EQ(e.spreadsMask | e.towardMask | e.sourceMask, 0);
    }
}

TEST_F(FluidWorld, LavaPoursDownAndFeedsItsSidesWithSix) {
  place(128, kY + 3, 128, kLava);
  settle();
  for (int y = kY; y < kY + 3; ++y) EXPECT_EQ(at(128, y, 128), lava(7)) << y;
  // The falling column carries id lava_7 but counts as strength 8, so its sides get 8 - 2 = 6;
  // counted as 7, it would offer only 5.
  EXPECT_EQ(lavaStrength(*r, {128, kY, 128}, lava(7)), 8);
  EXPECT_EQ(at(129, kY, 128), lava(6));
  EXPECT_EQ(at(130, kY, 128), lava(4));
}

TEST_F(FluidWorld, LavaPassRunsOnlyOnMultiplesOfTwenty) {
  place(128, kY, 128, kLava);
  driver.run(19);
  EXPECT_EQ(at(129, kY, 128), kAir);
  // Seven entries match the placed cell and its six neighbours, still queued because no lava pass
  // has run in 19 ticks.
  EXPECT_EQ(r->lavaWork.queue.size(), 7u);
  driver.run(1);
  EXPECT_EQ(at(129, kY, 128), lava(6));
}

TEST_F(FluidWorld, LavaNeverFormsSources) {
  put(127, kY, 128, kLava);
  put(129, kY, 128, kLava);
  put(128, kY, 127, kLava);
  // Three sources around the cell still give flowing lava, 8 - 2 = 6. The step is computed
  // directly, so no wake or tick is needed.
  EXPECT_EQ(lavaCellStep(*r, {128, kY, 128}), lava(6));
  put(137, kY, 128, kSky);
  put(139, kY, 128, kSky);
  EXPECT_EQ(skywaterCellStep(*r, {138, kY, 128}), sky(6));
}

// The rules the table pins: water or skywater beside or above turns a source to obsidian and
// lava_4 or lava_7 to cobblestone, while lava_3 and lava_1 stay. Under lava, it is the wet cell
// that turns to stone, even below lava_2. Diagonal contact does nothing.
TEST(LavaContact, HardeningByCase) {
  struct Case {
    const char* name;
    uint16_t lavaId;
    IVec3 wetAt;  // offset of the water or skywater cell from the lava
    uint16_t wet;
    uint16_t wantLava;
    uint16_t wantWet;
  } cases[] = {
      {"source beside water", kLava, {1, 0, 0}, kWater, kObsidian, kWater},
      {"source beside skywater", kLava, {0, 0, -1}, sky(3), kObsidian, sky(3)},
      {"source under water", kLava, {0, 1, 0}, water(7), kObsidian, water(7)},
      {"lava_7 beside water", lava(7), {-1, 0, 0}, water(2), kCobble, water(2)},
      {"lava_4 beside water", lava(4), {0, 0, 1}, kWater, kCobble, kWater},
      {"lava_3 beside water", lava(3), {1, 0, 0}, kWater, lava(3), kWater},
      {"lava_1 beside skywater", lava(1), {1, 0, 0}, kSky, lava(1), kSky},
      {"source over water", kLava, {0, -1, 0}, kWater, kLava, kStone},
      {"lava_2 over skywater", lava(2), {0, -1, 0}, sky(5), lava(2), kStone},
      {"diagonal water", kLava, {1, 1, 0}, kWater, kLava, kWater},
  };
  for (const auto& c : cases) {
    world::Region r;
    // Chunk y 4 spans blocks 64 to 79, so the lava at y 70 and all the wet cells tried lie inside
    // this one chunk.
    r.getOrCreateChunk(0, 4, 0);
    const IVec3 p{8, 70, 8};
    r.setBlock(p.x, p.y, p.z, c.lavaId);
    const IVec3 w{p.x + c.wetAt.x, p.y + c.wetAt.y, p.z + c.wetAt.z};
    r.setBlock(w.x, w.y, w.z, c.wet);
    std::vector<IVec3> changed, contact;
    lavaWaterContact(r, p, c.lavaId, changed, contact);
    EXPECT_EQ(r.blockAtWorld(p.x, p.y, p.z), c.wantLava) << c.name;
    EXPECT_EQ(r.blockAtWorld(w.x, w.y, w.z), c.wantWet) << c.name;
    EXPECT_EQ(changed, contact) << c.name;
    // One report per cell that really changed: a source over water gives 0 + 1 = 1, and the
    // untouched diagonal case gives 0.
    EXPECT_EQ(changed.size(), size_t{c.wantLava != c.lavaId} + size_t{c.wantWet != c.wet}) << c.name;
  }
}

TEST(LavaContact, WaterBelowIsNotATouch) {
  world::Region r;
  r.getOrCreateChunk(0, 4, 0);
  r.setBlock(8, 70, 8, kLava);
  r.setBlock(8, 69, 8, kWater);
  r.setBlock(9, 70, 8, kWater);
  std::vector<IVec3> changed, contact;
  lavaWaterContact(r, {8, 70, 8}, kLava, changed, contact);
  EXPECT_EQ(r.blockAtWorld(8, 69, 8), kStone);
  EXPECT_EQ(r.blockAtWorld(8, 70, 8), kObsidian);  // it also touches water beside it
  // The order matters to this comparison: the cell below is reported before the lava itself.
  EXPECT_EQ(contact, (std::vector<IVec3>{{8, 69, 8}, {8, 70, 8}}));
  // Not lava: nothing happens.
  changed.clear();
  // Only changed was cleared; contact still holds the two earlier cells, so it is not checked
  // here.
  lavaWaterContact(r, {9, 70, 8}, kWater, changed, contact);
  EXPECT_TRUE(changed.empty());
}

TEST_F(FluidWorld, LavaMeetingWaterHardensInThePass) {
  place(128, kY, 128, kLava);
  driver.run(20);
  ASSERT_EQ(at(129, kY, 128), lava(6));
  // One lava pass has run, and cell 130 lies between this water and the lava_6 at 129. Water that
  // flows into 130 then touches the lava.
  place(131, kY, 128, kWater);
  settle();
  EXPECT_EQ(at(129, kY, 128), kCobble);  // lava_6 touched the water's first ring
  EXPECT_EQ(at(130, kY, 128), water(7));
  EXPECT_EQ(at(128, kY, 128), kLava);  // the source never touched water
  EXPECT_FALSE(driver.contacts.empty());
  // Wherever the two met, no source or strong lava touches water beside or above it.
  for (int x = 118; x <= 141; ++x)
    for (int z = 118; z <= 138; ++z) {
      const uint16_t id = at(x, kY, z);
      // Weaker flowing lava is skipped because lava_1 to lava_3 may lie beside water without
      // hardening.
      if (id != kLava && !(id >= lava(4) && id <= lava(7))) continue;
      const IVec3 around[5] = {{x - 1, kY, z}, {x + 1, kY, z}, {x, kY, z - 1}, {x, kY, z + 1}, {x, kY + 1, z}};
      for (const IVec3& q : around) ASSERT_FALSE(isWaterId(at(q.x, q.y, q.z))) << x << "," << z;
    }
  // Neither fluid ever took a cell of the other.
  std::map<std::tuple<int, int, int>, uint16_t> last;
  for (const auto& w : driver.written) {
    auto key = std::make_tuple(w.pos.x, w.pos.y, w.pos.z);
    // Replays the writes in order and compares each with the previous write to the same cell. A
    // cell may change fluid after something else was written in between, but not directly; a
    // cell's first write has nothing to compare with.
    auto it = last.find(key);
    if (it != last.end()) {
      EXPECT_FALSE(isLavaId(it->second) && isWaterId(w.id));
      EXPECT_FALSE(isWaterId(it->second) && isLavaId(w.id));
    }
    last[key] = w.id;
  }
  // A step on a cell held by the other fluid must return that cell's id unchanged.
  EXPECT_EQ(waterCellStep(*r, {128, kY, 128}), kLava);
  EXPECT_EQ(lavaCellStep(*r, {130, kY, 128}), water(7));
}

TEST_F(FluidWorld, SkywaterSourceReachesThreeCells) {
  place(128, kY, 128, kSky);
  settle();
  expectSheet(128, 128, [](int d) { return d == 0 ? kSky : d <= 3 ? sky(8 - 2 * d) : kAir; });
}

TEST_F(FluidWorld, SkywaterSearchesOnlyTwoSteps) {
  struct Case {
    int holeDistance;
    // With the hole 2 cells east, skywater finds it and flows only that way. At 3 cells it is out
    // of reach, so all four sides are used.
    bool allSides;
  } cases[] = {{2, false}, {3, true}};
  for (const auto& c : cases) {
    world::RegionMap m;
    testsupport::makeFlatWorld(m, 0, 0, 0, 0, kFloor);
    world::Region& region = *m.find(0, 0, 0);
    testsupport::put(m, 128 + c.holeDistance, kFloor, 128, kAir);
    testsupport::put(m, 128, kY, 128, kSky);
    // Bit 1 is the +x side, where the hole is.
    const uint8_t want = c.allSides ? 0b1111 : 0b0010;
    EXPECT_EQ(skywaterFlowDirections(region, {128, kY, 128}, kSky), want) << c.holeDistance;
    // The western neighbour tells the cases apart: it stays air when the flow heads east and gets
    // 8 - 2 = 6 when all sides are fed.
    EXPECT_EQ(skywaterCellStep(region, {127, kY, 128}), c.allSides ? sky(6) : kAir) << c.holeDistance;
    EXPECT_EQ(skywaterCellStep(region, {129, kY, 128}), sky(6)) << c.holeDistance;
    // Lava keeps the long search and heads for the hole either way.
    testsupport::put(m, 128, kY, 128, kLava);
    EXPECT_EQ(lavaFlowDirections(region, {128, kY, 128}, kLava), 0b0010) << c.holeDistance;
  }
}

TEST(FluidSets, EachFluidIsSolidForTheOthers) {
  EXPECT_FALSE(lavaCanPass(kLava));
  EXPECT_TRUE(lavaCanPass(lava(3)));
  EXPECT_FALSE(lavaCanPass(kWater));
  EXPECT_TRUE(lavaCanPass(65));
  EXPECT_FALSE(skywaterCanPass(kSky));
  EXPECT_FALSE(skywaterCanPass(water(4)));
  EXPECT_TRUE(skywaterCanPass(sky(4)));
  // The spread test: only cells of the fluid spread; a source spreads over its own fluid.
  EXPECT_FALSE(lavaSpreadsOver(kWater, kStone));
  EXPECT_TRUE(lavaSpreadsOver(lava(5), kStone));
  EXPECT_TRUE(lavaSpreadsOver(lava(5), kWater));  // water is solid ground for lava
  EXPECT_FALSE(lavaSpreadsOver(lava(5), kAir));
  EXPECT_TRUE(lavaSpreadsOver(kLava, lava(2)));
  EXPECT_FALSE(lavaSpreadsOver(lava(5), lava(2)));
  EXPECT_TRUE(skywaterSpreadsOver(kSky, sky(7)));
  EXPECT_FALSE(skywaterSpreadsOver(sky(1), 0));
}

TEST(LavaChunks, MarkAndRescan) {
  world::Region r;
  r.setCoords(0, 0, 0);
  r.getOrCreateChunk(1, 2, 3).setBlock(4, 4, 4, lava(2));
  r.getOrCreateChunk(5, 5, 5).setUniformBlock(kLava);
  r.getOrCreateChunk(6, 6, 6).setUniformBlock(kStone);
  // Block (145, 144, 0) falls in chunk (9, 9, 0), which holds no lava. The mark is taken anyway,
  // and the rescan has to drop it.
  markLavaChunk(r, {16 * 9 + 1, 16 * 9, 0});
  EXPECT_TRUE(r.lavaWork.lavaChunks.test(world::chunkSlot(9, 9, 0)));
  rescanLavaChunks(r);
  // The rescan rebuilds the set from the blocks: a single lava cell is enough for a chunk to
  // count, a uniform lava chunk counts too, and the stone chunk does not.
  EXPECT_EQ(r.lavaWork.lavaChunks.count(), 2u);
  EXPECT_TRUE(r.lavaWork.lavaChunks.test(world::chunkSlot(1, 2, 3)));
  EXPECT_TRUE(r.lavaWork.lavaChunks.test(world::chunkSlot(5, 5, 5)));
}

}  // namespace
}  // namespace sim
