/*
 * Tests fire from its single rules up to a whole forest burning down. A burning cell is both a
 * block and a record in fires, whose due tick is filed in the fire wheel; setFireBlock keeps these
 * in step, while put writes the block alone. fireTick visits the fires that are due and hands
 * spread into another region back as FireSpread records, which applyFireSpread carries out over
 * there. Rolls are hashes of position, tick and salt, so the measured rates come out the same on
 * each run.
 */
#include "sim/fire.h"

#include <gtest/gtest.h>

#include "sim/lava.h"
#include "tests/sim/region_driver.h"
#include "tests/support/flat_world.h"
#include "world/world_access.h"

namespace sim {
namespace {

using core::IVec3;
using world::BlockChange;

// For cotton and wheat this is the first id of a run; tests add 3 or 7 to reach later ones, which
// can burn differently.
constexpr uint16_t kAir = 0, kStone = 1, kGrass = 2, kLog = 6, kLeaves = 7, kPlanks = 14, kLava = 48, kFire = 65,
                   kFoliage = 85, kWheat = 86, kSlab = 120, kCotton = 241;
// The ground layer and the first free layer above it.
constexpr int kFloor = 64, kY = 65;

TEST(Flammability, Table) {
  struct Case {
    uint16_t id;
    uint8_t catchC, burnC;
  } cases[] = {
      {kLog, 5, 5},   {27, 5, 5},      {kPlanks, 5, 20}, {185, 5, 20},    {119, 5, 20},     {143, 5, 20},
      {203, 5, 20},   {240, 5, 20},    {kLeaves, 30, 60}, {199, 30, 60},  {208, 30, 60},    {kFoliage, 60, 100},
      {kCotton, 1, 5}, {kCotton + 3, 5, 20}, {kCotton + 7, 10, 40}, {249, 15, 60}, {kWheat + 3, 0, 0},
      {kStone, 0, 0}, {kAir, 0, 0},    {139, 0, 0},      {300, 0, 0},     {0xFFFF, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catchChance(c.id), c.catchC) << c.id;
    EXPECT_EQ(burnChance(c.id), c.burnC) << c.id;
    // Both chances are packed into one number with the catch chance in the low byte: leaves give
    // 30 + 60 * 256 = 15390.
    EXPECT_EQ(flammability(c.id), c.catchC | c.burnC << 8) << c.id;
  }
}

// The exact values pin the hash down, since a change in its mixing would alter every roll made
// from it. The second position also covers negative coordinates.
TEST(FireRandom, IsAHashOfPositionTickAndSalt) {
  world::Region r;
  r.tick = 100;
  EXPECT_EQ(fireRandom(r, {1, 2, 3}, 1), 1341776243u);
  r.tick = 12345;
  EXPECT_EQ(fireRandom(r, {-5, 70, -300}, 401), 3821404406u);
}

// A region with a stone floor at y 64 and air above.
struct FireRegion : ::testing::Test {
  world::RegionMap map;
  world::Region* r = nullptr;
  std::vector<BlockChange> changes;
  std::vector<FireSpread> spreads;

  void SetUp() override {
    testsupport::makeFlatWorld(map, 0, 0, 0, 0, kFloor);
    r = map.find(0, 0, 0);
    // makeFlatWorld leaves grass at this height; the tests want plain stone as their starting
    // ground.
    testsupport::fillLayers(*r, kFloor, kFloor, kStone);
  }
  uint16_t at(IVec3 p) const { return r->blockAtWorld(p.x, p.y, p.z); }
  // Takes region coordinates where at takes world ones; the two agree because this region sits at
  // the origin. No fire record is made or dropped here.
  void put(IVec3 p, uint16_t id) { r->setBlock(p.x, p.y, p.z, id); }
  void light(IVec3 p, uint8_t age) { ASSERT_TRUE(setFireBlock(*r, p.x, p.y, p.z, kFire, age, changes)); }
  // Runs the fire of p through its next visit.
  void visit(IVec3 p) {
    // Jumps straight to the due tick, so other fires that fall due in between are not visited. The
    // cell must already have a record.
    r->tick = r->fires.at(p).due;
    int32_t budget = 100;
    fireTick(*r, budget, changes, spreads);
  }
};

// A new fire is due 45 to 59 ticks ahead. That is less than the wheel's 64 slots, so due & 63
// cannot mix up two rounds: due 1045 goes to slot 21.
TEST_F(FireRegion, SetFireBlockKeepsTheRecordsInStep) {
  const IVec3 p{100, kY, 100};
  r->tick = 1000;
  light(p, 3);
  ASSERT_TRUE(r->fires.count(p));
  const world::FireRecord rec = r->fires.at(p);
  EXPECT_EQ(rec.age, 3);
  EXPECT_GE(rec.due, 1045u);
  EXPECT_LE(rec.due, 1059u);
  const auto& slot = r->fireWheel.slots[rec.due & 63];
  EXPECT_NE(std::find(slot.begin(), slot.end(), p), slot.end());
  EXPECT_EQ(changes.back().oldId, kAir);
  EXPECT_EQ(changes.back().newId, kFire);
  // The same id again writes nothing; air over fire drops the record.
  EXPECT_FALSE(setFireBlock(*r, p.x, p.y, p.z, kFire, 0, changes));
  EXPECT_TRUE(setFireBlock(*r, p.x, p.y, p.z, kAir, 0, changes));
  EXPECT_FALSE(r->fires.count(p));
  // Refused: outside the region, in an absent chunk, and from y 1536 up.
  EXPECT_FALSE(setFireBlock(*r, -1, kY, 5, kFire, 0, changes));
  EXPECT_FALSE(setFireBlock(*r, 5, 200, 5, kFire, 0, changes));
  // Region layer 6 starts at 6 * 256 = 1536. The chunk is created first so that the height is the
  // only reason left to refuse.
  world::Region& high = *map.create(0, 6, 0);
  high.getOrCreateChunk(0, 0, 0);
  EXPECT_FALSE(setFireBlock(high, 1, 1536, 1, kFire, 0, changes));
  EXPECT_TRUE(high.fires.empty());
}

// With no fuel near, age decides on solid ground: up to 3 the fire stays, at 4 and 15 it goes out.
// Ground that cannot carry a fire, such as either single slab, puts out even a new one. Block and
// record must agree afterwards.
TEST_F(FireRegion, AFireWithoutFuelGoesOutWhenOldOrUnsupported) {
  struct Case {
    const char* name;
    uint8_t age;
    uint16_t ground;
    bool stays;
  } cases[] = {
      {"young on stone", 0, kStone, true},
      {"age 3 on stone", 3, kStone, true},
      {"age 4 on stone", 4, kStone, false},
      {"age 15 on stone", 15, kStone, false},
      {"young on a slab", 0, kSlab, false},
      {"young on a top slab", 0, 121, false},
      {"young on a double slab", 0, 138, true},
      {"young on glass", 0, 157, true},
      {"young on gravel", 0, 84, true},
      {"young over air", 0, kAir, false},
  };
  int x = 20;
  for (const auto& c : cases) {
    const IVec3 p{x += 4, kY, 50};
    put({p.x, kFloor, p.z}, c.ground);
    light(p, c.age);
    visit(p);
    EXPECT_EQ(at(p) == kFire, c.stays) << c.name;
    EXPECT_EQ(r->fires.count(p) == 1, c.stays) << c.name;
  }
}

// At age 15 a fire on bare stone would go out, but flammable ground keeps it alive. visit runs
// exactly at the due tick, so next - before is the whole delay chosen by that visit.
TEST_F(FireRegion, FireBesideFuelIsVisitedEvery45To59Ticks) {
  const IVec3 p{60, kY, 60};
  put({61, kY, 60}, kLog);
  put({60, kFloor, 60}, kLog);  // flammable ground
  light(p, 15);
  for (int i = 0; i < 40 && at(p) == kFire; ++i) {
    const uint64_t before = r->fires.at(p).due;
    visit(p);
    if (at({60, kFloor, 60}) != kLog) break;  // the ground itself burnt
    ASSERT_EQ(at(p), kFire) << "went out on flammable ground at visit " << i;
    const uint64_t next = r->fires.at(p).due;
    EXPECT_GE(next - before, 45u);
    EXPECT_LE(next - before, 59u);
  }
}

// 80 by 7 places give 560 fires, each with a log beside it and stone below. Chance would scatter
// the share by about 0.018, well inside the 0.06 allowed.
TEST_F(FireRegion, OldFireOnBareGroundGoesOutOneTimeInFour) {
  int out = 0, total = 0;
  for (int x = 10; x < 250; x += 3)
    for (int z = 10; z < 30; z += 3) {
      const IVec3 p{x, kY, z};
      put({x + 1, kY, z}, kLog);
      r->tick = 7;
      light(p, 15);
      visit(p);
      ++total;
      out += at(p) != kFire;
    }
  EXPECT_NEAR(static_cast<double>(out) / total, 0.25, 0.06) << out << " of " << total;
}

TEST_F(FireRegion, BudgetCapsTheFiresOfATick) {
  const uint64_t tick = 500;
  std::vector<IVec3> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back({10 + 3 * i, kY, 10});
    r->setBlock(five.back().x, kY, 10, kFire);
    // Records and wheel entries are made by hand so that all five fall due in one tick;
    // setFireBlock would scatter them over 15.
    r->fires[five.back()] = {0, tick};
    r->fireWheel.slots[tick & 63].push_back(five.back());
  }
  r->tick = tick;
  int32_t budget = 3;
  fireTick(*r, budget, changes, spreads);
  // Three visits use up the budget, and those fires get a normal delay. The other two are not
  // lost: they become due at 501 and move to slot 53 in their old order.
  EXPECT_EQ(budget, 0);
  EXPECT_TRUE(r->fireWheel.slots[tick & 63].empty());
  for (int i = 0; i < 5; ++i) {
    const uint64_t due = r->fires.at(five[i]).due;
    if (i < 3) {
      EXPECT_GE(due, tick + 45) << i;
    } else {
      EXPECT_EQ(due, tick + 1) << i;
    }
  }
  const auto& next = r->fireWheel.slots[(tick + 1) & 63];
  EXPECT_EQ(next, (std::vector<IVec3>{five[3], five[4]}));
  // Stale entries cost no budget: the cell no longer burns, or the record is due later.
  r->setBlock(five[3].x, kY, 10, kAir);
  r->fires.at(five[4]).due = tick + 9;
  r->tick = tick + 1;
  budget = 1;
  fireTick(*r, budget, changes, spreads);
  EXPECT_EQ(budget, 1);
  // The cell that turned to air loses its record on this visit, while the fire put off to tick 509
  // keeps its own.
  EXPECT_FALSE(r->fires.count(five[3]));
  EXPECT_TRUE(r->fires.count(five[4]));
}

// The roll must be below the burn chance: leaves have 60, so 60 fails and 59 succeeds. The flag
// then chooses between fire of the given age and plain removal to air. With a chance of 0 even
// roll 0 fails.
TEST_F(FireRegion, SpreadOntoABlockBurnsOrIgnitesBelowItsBurnChance) {
  const IVec3 p{40, kY, 40};
  put(p, kLeaves);
  tryIgnite(*r, p, 60, true, 2, changes);
  EXPECT_EQ(at(p), kLeaves);
  tryIgnite(*r, p, 59, true, 2, changes);
  EXPECT_EQ(at(p), kFire);
  EXPECT_EQ(r->fires.at(p).age, 2);
  put({42, kY, 40}, kPlanks);
  tryIgnite(*r, {42, kY, 40}, 19, false, 0, changes);
  EXPECT_EQ(at({42, kY, 40}), kAir);  // burnt away
  put({44, kY, 40}, kStone);
  tryIgnite(*r, {44, kY, 40}, 0, true, 0, changes);
  EXPECT_EQ(at({44, kY, 40}), kStone);
  put({46, kY, 40}, kWheat);
  tryIgnite(*r, {46, kY, 40}, 0, true, 0, changes);
  EXPECT_EQ(at({46, kY, 40}), kWheat);  // wheat does not burn
}

// Leaves are consumed by rolls below 60 out of 300, which is 0.2 of the 120 by 20 = 2400 cells. At
// age 0 about half of the consumed cells turn to fire and the rest to air.
TEST_F(FireRegion, DirectSpreadConsumesLeavesAFifthOfTheTimeSideways) {
  int consumed = 0, lit = 0, total = 0;
  for (int x = 10; x < 250; x += 2)
    for (int z = 10; z < 50; z += 2) {
      const IVec3 p{x, kY, z};
      put(p, kLeaves);
      r->tick = 3;
      spreadToNeighbour(*r, p, 300, 0, 1, changes, spreads);
      ++total;
      consumed += at(p) != kLeaves;
      lit += at(p) == kFire;
    }
  EXPECT_NEAR(static_cast<double>(consumed) / total, 60.0 / 300, 0.03);
  EXPECT_NEAR(static_cast<double>(lit) / consumed, 5.0 / 10, 0.08);  // age 0: 5 in 10
  EXPECT_TRUE(spreads.empty());
  // A neighbour across the border leaves as a record, whatever it holds.
  for (int z = 10; z < 210; ++z) spreadToNeighbour(*r, {256, kY, z}, 300, 4, 1, changes, spreads);
  // The sender does not look at the block over there, so it passes on rolls below 100, the highest
  // burn chance in the table, and leaves the real comparison to the receiving region.
  EXPECT_NEAR(spreads.size() / 200.0, 1.0 / 3, 0.08);  // rolls below 100 of 300
  for (const FireSpread& s : spreads) {
    EXPECT_EQ(s.kind, 0);
    EXPECT_LT(s.roll, 100);
    EXPECT_EQ(s.age, 4);
    EXPECT_TRUE(s.newAge == 4 || s.newAge == 5);
  }
}

// The highest roll that still lights depends on fuel and age. Foliage, with catch chance 60,
// allows 3 at age 0 but only 2 at age 15; a log, with 5, allows 1. Young cotton, with 1, is still
// lit by roll 0 at age 11 and by nothing at age 12.
TEST_F(FireRegion, AirCatchesFromItsMostFlammableNeighbour) {
  struct Case {
    const char* name;
    uint16_t fuel;
    uint16_t roll;
    uint8_t age;
    bool lights;
  } cases[] = {
      {"above foliage, roll 3", kFoliage, 3, 0, true},
      {"above foliage, roll 4", kFoliage, 4, 0, false},
      {"above foliage, old fire, roll 2", kFoliage, 2, 15, true},
      {"above foliage, old fire, roll 3", kFoliage, 3, 15, false},
      {"beside a log, roll 1", kLog, 1, 0, true},
      {"beside a log, roll 2", kLog, 2, 0, false},
      {"young cotton, age 11", kCotton, 0, 11, true},
      {"young cotton, age 12", kCotton, 0, 12, false},
      {"beside stone", kStone, 0, 0, false},
  };
  int x = 10;
  for (const auto& c : cases) {
    const IVec3 p{x += 4, kY + 1, 80};
    put({p.x, kY, p.z}, c.fuel);
    igniteAirAt(*r, p, c.roll, c.age, 7, changes);
    EXPECT_EQ(at(p) == kFire, c.lights) << c.name;
    if (c.lights) {
      EXPECT_EQ(r->fires.at(p).age, 7) << c.name;
    }
  }
  // Only air catches.
  put({200, kY + 1, 80}, kLeaves);
  put({200, kY, 80}, kFoliage);
  igniteAirAt(*r, {200, kY + 1, 80}, 0, 0, 0, changes);
  EXPECT_EQ(at({200, kY + 1, 80}), kLeaves);
  // The leaves are directly beside this cell and count with their 30; the foliage lies diagonally
  // below, so its 60 must not count.
  EXPECT_EQ(maxNeighbourCatch(*r, {200, kY + 1, 81}), 30);
}

// Kind 0 acts on the block itself, so roll 10 is held against the 60 of the leaves. Kind 1 lights
// air from its neighbours, and roll 3 is the highest that foliage allows at age 0. The new fire
// takes the age carried in the record.
TEST_F(FireRegion, SpreadRecordsFromAnotherRegionApply) {
  put({30, kY, 30}, kLeaves);
  applyFireSpread(*r, {30, kY, 30, 10, 0, 3, 4, 1}, changes);
  EXPECT_EQ(at({30, kY, 30}), kFire);
  EXPECT_EQ(r->fires.at({30, kY, 30}).age, 4);
  put({40, kY, 40}, kFoliage);
  applyFireSpread(*r, {40, kY + 1, 40, 3, 1, 0, 1, 0}, changes);
  EXPECT_EQ(at({40, kY + 1, 40}), kFire);
  applyFireSpread(*r, {50, kY + 1, 50, 0, 1, 0, 1, 0}, changes);  // nothing flammable near
  EXPECT_EQ(at({50, kY + 1, 50}), kAir);
}

TEST_F(FireRegion, LavaLightsOneFireAroundASampledCellPreferringAbove) {
  const IVec3 p{100, kY + 2, 100};
  put(p, kLava);
  // Leaves two cells out on every side and layer: every air cell around the lava has fuel.
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy)
      for (int dz = -2; dz <= 2; ++dz)
        if (std::max({std::abs(dx), std::abs(dy), std::abs(dz)}) == 2) put({p.x + dx, p.y + dy, p.z + dz}, kLeaves);
  lavaIgniteAround(*r, p, changes);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ((IVec3{changes[0].x, changes[0].y, changes[0].z}), (IVec3{p.x - 1, p.y + 1, p.z - 1}));
  // With the upper layer filled, the middle layer is next.
  changes.clear();
  // Nine stones fill the layer above, replacing the fire just lit as well, so the lava's own layer
  // is the highest with air left.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) put({p.x + dx, p.y + 1, p.z + dz}, kStone);
  lavaIgniteAround(*r, p, changes);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].y, p.y);
}

TEST_F(FireRegion, LavaIgnitionRunsEveryThirtyTicksOverMarkedChunks) {
  // Chunk (8, 4, 8) all lava (y 64..79), leaves at y 81 over it: the air at y 80 has fuel.
  world::Chunk& lavaChunk = r->getOrCreateChunk(8, 4, 8);
  lavaChunk.setUniformBlock(kLava);
  for (int x = 128; x < 144; ++x)
    for (int z = 128; z < 144; ++z) put({x, 81, z}, kLeaves);
  // The pass runs on multiples of 30, so here the missing mark is the only reason to do nothing;
  // at 31, with the mark set, it is the tick.
  r->tick = 30;
  lavaIgnitionPass(*r, changes);
  EXPECT_TRUE(changes.empty());  // no chunk marked yet
  rescanLavaChunks(*r);
  ASSERT_TRUE(r->lavaWork.lavaChunks.test(world::chunkSlot(8, 4, 8)));
  r->tick = 31;
  lavaIgnitionPass(*r, changes);
  EXPECT_TRUE(changes.empty());
  size_t lit = 0;
  // These are 59 passes, because a pass only samples cells and a single one may light nothing.
  for (uint64_t t = 60; t <= 60 * 30; t += 30) {
    r->tick = t;
    changes.clear();
    lavaIgnitionPass(*r, changes);
    EXPECT_LE(changes.size(), 30u);
    for (const auto& c : changes) {
      // Only y 80 both touches the lava, whose top layer is 79, and has leaves next to it.
      EXPECT_EQ(c.y, 80);
      EXPECT_EQ(c.newId, kFire);
    }
    lit += changes.size();
  }
  EXPECT_GT(lit, 0u);
  // A marked chunk that holds no lava is passed over.
  lavaChunk.setUniformBlock(kStone);
  changes.clear();
  // The mark is still set because no rescan came after the change to stone, so the pass has to
  // check the blocks themselves.
  for (uint64_t t = 2000 * 30; t < 2010 * 30; t += 30) {
    r->tick = t;
    lavaIgnitionPass(*r, changes);
  }
  EXPECT_TRUE(changes.empty());
}

// A forest over two regions along x: trunks of logs under crowns of leaves on grass.
void plantForest(world::RegionMap& map, int x0, int x1, int z0, int z1) {
  // Trunks stand 4 apart and crowns reach 2 to each side, so the leaves join into one canopy
  // across the border at x 256. Leaves fill only air, which keeps the top log at kY + 3.
  for (int x = x0; x <= x1; x += 4)
    for (int z = z0; z <= z1; z += 4) {
      for (int y = kY; y < kY + 4; ++y) testsupport::put(map, x, y, z, kLog);
      for (int dx = -2; dx <= 2; ++dx)
        for (int dz = -2; dz <= 2; ++dz)
          for (int y = kY + 3; y <= kY + 5; ++y)
            if (world::blockAt(map, x + dx, y, z + dz) == kAir) testsupport::put(map, x + dx, y, z + dz, kLeaves);
    }
}

struct Forest : ::testing::Test {
  world::RegionMap map;
  simtest::RegionDriver driver{map};

  void SetUp() override {
    testsupport::makeFlatWorld(map, 0, 1, 0, 0, kFloor);
    driver.connectNeighbours();
    plantForest(map, 240, 270, 120, 136);
    std::vector<BlockChange> changes;
    // One above the crowns, which end at kY + 5, and in the last column of the west region, so a
    // single step east crosses the border.
    ASSERT_TRUE(setFireBlock(*map.find(0, 0, 0), 255, kY + 6, 128, kFire, 0, changes));  // outermost layer
  }
  size_t burning() const {
    size_t n = 0;
    for (const auto& r : map.regions()) n += r->fires.size();
    return n;
  }
  // The box takes in the whole forest, crowns included, which spans x 238 to 270 and z 118 to 138.
  size_t count(uint16_t id) const {
    size_t n = 0;
    for (int x = 230; x <= 280; ++x)
      for (int y = kY; y <= kY + 12; ++y)
        for (int z = 110; z <= 146; ++z) n += world::blockAt(map, x, y, z) == id;
    return n;
  }
};

TEST_F(Forest, FireSpreadsAcrossTheBorderAndBurnsOut) {
  const size_t logs = count(kLog), leaves = count(kLeaves);
  bool crossed = false;
  int ticks = 0;
  // The run ends when no record is left; 400000 only stops a fire that will not die. crossed is
  // gathered on the way because the east region has no fires left at the end.
  for (; ticks < 400000 && burning() > 0; ++ticks) {
    driver.tick();
    crossed |= !map.find(1, 0, 0)->fires.empty();
  }
  ASSERT_EQ(burning(), 0u) << "still burning after " << ticks << " ticks";
  EXPECT_TRUE(crossed);
  bool east = false;
  // A record aimed at x 256 or beyond shows that the border was crossed by way of FireSpread.
  for (const FireSpread& s : driver.fireSpreads) east |= s.x >= 256;
  EXPECT_TRUE(east);
  EXPECT_EQ(count(kFire), 0u);
  EXPECT_LT(count(kLeaves), leaves / 2);
  EXPECT_LT(count(kLog), logs);
  // The grass floor does not burn.
  EXPECT_EQ(world::blockAt(map, 250, kFloor, 128), kGrass);
}

}  // namespace
}  // namespace sim
