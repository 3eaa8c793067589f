/*
 * Casts rays at blocks placed in a small map and compares the cell, face and distance of the stop
 * with values worked out by hand. Most tests go through the fixture, whose helpers convert between
 * offsets from base and world cells. Faces are numbered by the side a ray comes in through: 0 low
 * y, 5 high y, 1 low z, 3 high z, 2 low x, 4 high x. Later tests call pickBlock and
 * pickBlockInRegion directly for region borders, and the last one feeds rays to rayHitsShape, so
 * the box arithmetic is checked without the walk from cell to cell.
 */
#include "world/pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tests/support/flat_world.h"

namespace world {
namespace {

constexpr uint16_t kStone = 1, kWater = 5, kWaterLevel = 40, kTorch = 17, kSlab = 120, kStairs = 96,
                   kOpenDoor = 213;

struct Hit {
  core::IVec3 cell;
  uint32_t face;
  float distance;
};

// Rays in a small world near (100, 64, 100); cells and origins are relative to that base.
struct Pick : ::testing::Test {
  RegionMap map;
  const core::IVec3 base{100, 64, 100};

  void SetUp() override {
    map.create(0, 0, 0);
    // Region 0 ends at world x 255, which is offset 155 here, so the long rays along x need this
    // second region.
    map.create(1, 0, 0);
  }
  void at(int x, int y, int z, uint16_t id) { testsupport::put(map, base.x + x, base.y + y, base.z + z, id); }

  // The origin stays relative to base, while pickBlock answers in world cells, so the result is
  // shifted back: world x 103 becomes cell 3. A miss turns into nullopt and r is not read.
  std::optional<Hit> pick(core::Vec3 origin, core::Vec3 dir, uint8_t mode = 0, float reach = 7) {
    PickResult r;
    if (!pickBlock(map, r, base, origin, dir, mode, reach)) return std::nullopt;
    return Hit{{r.x - base.x, r.y - base.y, r.z - base.z}, r.face, r.distance};
  }
};

void expectHit(const std::optional<Hit>& h, core::IVec3 cell, uint32_t face, float distance) {
  // A failed ASSERT leaves this helper but not the calling test. That keeps the lines below from
  // reading an empty optional, while a loop in the caller goes on to its next case.
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->cell, cell) << h->cell.x << "," << h->cell.y << "," << h->cell.z;
  EXPECT_EQ(h->face, face);
  EXPECT_NEAR(h->distance, distance, 1e-5);
}

// No boundary is crossed before the hit, so the distance is 0 and the face comes from the largest
// direction component and its sign: {0.2, -0.3, 0.9} runs mainly along +z and gives 1. On a tie x
// wins over y, and y over z.
TEST_F(Pick, FromInsideAFullBlockFaceFollowsTheDominantAxis) {
  at(0, 0, 0, kStone);
  struct Case {
    core::Vec3 dir;
    uint32_t face;
  } cases[] = {
      {{0, -1, 0}, 5}, {{0, 1, 0}, 0},  {{1, 0, 0}, 2},        {{-1, 0, 0}, 4},      {{0, 0, 1}, 1},
      {{0, 0, -1}, 3}, {{1, 1, 0}, 2},  {{0, -1, 1}, 5},       {{0.2f, -0.3f, 0.9f}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    expectHit(pick({0.5f, 0.5f, 0.5f}, c.dir), {0, 0, 0}, c.face, 0);
  }
}

// The directions differ in length from 0.5 to 9, yet each distance is 2.5, so distance is measured
// in blocks and not in multiples of dir.
TEST_F(Pick, AlongEachAxisEntersThroughTheFacingFace) {
  struct Case {
    core::IVec3 stone;
    core::Vec3 dir;
    uint32_t face;
  } cases[] = {
      {{3, 0, 0}, {1, 0, 0}, 2},  {{-3, 0, 0}, {-4, 0, 0}, 4}, {{0, 3, 0}, {0, 0.5f, 0}, 0},
      {{0, -3, 0}, {0, -9, 0}, 5}, {{0, 0, 3}, {0, 0, 2}, 1},   {{0, 0, -3}, {0, 0, -1}, 3},
  };
  for (const auto& c : cases) at(c.stone.x, c.stone.y, c.stone.z, kStone);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    expectHit(pick({0.5f, 0.5f, 0.5f}, c.dir), c.stone, c.face, 2.5f);
  }
}

// The slab fills y 0 to 0.5. The shallow ray is at y 0.775 on entering the slab's cell and at
// 0.725 on leaving it, so it must go on to the stone; 3.5 along x times the length of dir gives
// its distance. The steep ray drops 1 while moving 0.2 in x, hence sqrt(1.04).
TEST_F(Pick, BottomSlabLetsTheRayPassAboveIt) {
  at(3, 0, 0, kSlab);
  at(4, 0, 0, kStone);
  // Shallow: over the slab's lower half into the stone behind it.
  expectHit(pick({0.5f, 0.9f, 0.5f}, {1, -0.05f, 0}), {4, 0, 0}, 2, 3.5f * std::sqrt(1.0025f));
  // Steep: into the slab cell through its top face, onto the half at y 0.5.
  expectHit(pick({3.5f, 1.5f, 0.5f}, {0.2f, -1, 0}), {3, 0, 0}, 5, std::sqrt(1.04f));
  // Low: against the slab's side.
  expectHit(pick({0.5f, 0.25f, 0.5f}, {1, 0, 0}), {3, 0, 0}, 2, 2.5f);
}

TEST_F(Pick, OpenDoorIsAThinPanelAgainstItsSide) {
  at(3, 0, 0, kOpenDoor);  // selection panel z 0..0.15
  at(4, 0, 0, kStone);
  expectHit(pick({0.5f, 0.5f, 0.5f}, {1, 0, 0}), {4, 0, 0}, 2, 3.5f);    // through the opening
  expectHit(pick({0.5f, 0.5f, 0.1f}, {1, 0, 0}), {3, 0, 0}, 2, 2.5f);    // along the panel
  expectHit(pick({3.5f, 0.5f, 3.5f}, {0, 0, -1}), {3, 0, 0}, 3, 3.35f);  // onto its inner face
  expectHit(pick({3.5f, 0.5f, -2.5f}, {0, 0, 1}), {3, 0, 0}, 1, 2.5f);   // onto its outer face
}

TEST_F(Pick, TorchIsHitOnlyOnItsStem) {
  at(3, 0, 0, kTorch);  // box (0.4, 0, 0.4)..(0.6, 0.6, 0.6)
  at(5, 0, 0, kStone);
  expectHit(pick({0.5f, 0.3f, 0.5f}, {1, 0, 0}), {3, 0, 0}, 2, 2.9f);
  expectHit(pick({0.5f, 0.8f, 0.5f}, {1, 0, 0}), {5, 0, 0}, 2, 4.5f);
  expectHit(pick({3.5f, 2.5f, 0.5f}, {0, -1, 0}), {3, 0, 0}, 5, 1.9f);
  expectHit(pick({0.5f, 0.3f, 0.5f}, {1, 0, 0}, 3), {5, 0, 0}, 2, 4.5f);  // mode 3 ignores torches
}

// At y 0.75 just the upper quarter can stop a ray. The one going down at z 0.25 misses that
// quarter and lands on the lower half, 2.5 - 0.5 = 2.0 below its start.
TEST_F(Pick, StairsStopTheRayOnlyWhereTheyHaveAStep) {
  at(3, 0, 0, kStairs);  // lower half and the upper back quarter z 0.5..1
  at(4, 0, 0, kStone);
  expectHit(pick({0.5f, 0.75f, 0.25f}, {1, 0, 0}), {4, 0, 0}, 2, 3.5f);
  expectHit(pick({0.5f, 0.75f, 0.75f}, {1, 0, 0}), {3, 0, 0}, 2, 2.5f);
  expectHit(pick({3.5f, 2.5f, 0.25f}, {0, -1, 0}), {3, 0, 0}, 5, 2.0f);
  expectHit(pick({3.5f, 0.75f, 2.5f}, {0, 0, -1}), {3, 0, 0}, 3, 1.5f);
}

// Starting in a cell is a hit at distance 0 only if the origin lies in one of its boxes. Otherwise
// the ray can still meet a box ahead in the same cell, at 3.4 - 3.1 = 0.3 for the stem, or leave
// for the next cell.
TEST_F(Pick, StartCellIsTestedAgainstItsBoxes) {
  at(3, 0, 0, kTorch);
  at(5, 0, 0, kStone);
  at(0, 0, 0, kSlab);
  at(0, 2, 0, kStone);
  expectHit(pick({3.1f, 0.8f, 0.5f}, {1, 0, 0}), {5, 0, 0}, 2, 1.9f);             // above the stem
  expectHit(pick({3.1f, 0.3f, 0.5f}, {1, 0, 0}), {3, 0, 0}, 2, 0.3f);             // at the stem
  expectHit(pick({0.5f, 0.25f, 0.5f}, {0.3f, -1, 0.1f}), {0, 0, 0}, 5, 0);         // inside the slab
  expectHit(pick({0.5f, 0.75f, 0.5f}, {0, 1, 0}), {0, 2, 0}, 0, 1.25f);           // above it
}

// Exactly along a diagonal all three boundaries come at once: z is stepped first, then y,
// then x, so of the three cells beside the corner only these two are visited.
TEST_F(Pick, DiagonalTiesStepZThenYThenX) {
  // The way from a cell's centre to its corner, about 0.866. The three steps happen at that one
  // point, so the visited cells share this distance and differ in face.
  const float t = std::sqrt(3.0f) / 2;
  struct Case {
    core::IVec3 stone;
    core::Vec3 dir;
    bool hit;
    uint32_t face;
  } cases[] = {
      {{0, 0, 1}, {1, 1, 1}, true, 1},   {{0, 1, 1}, {1, 1, 1}, true, 0},    {{1, 1, 1}, {1, 1, 1}, true, 2},
      {{1, 0, 0}, {1, 1, 1}, false, 0},  {{0, 1, 0}, {1, 1, 1}, false, 0},   {{1, 0, 1}, {1, 1, 1}, false, 0},
      {{1, 1, 0}, {1, 1, 1}, false, 0},  {{0, 0, -1}, {-1, -1, -1}, true, 3}, {{0, -1, -1}, {-1, -1, -1}, true, 5},
      {{-1, 0, 0}, {-1, -1, -1}, false, 0},
  };
  for (const auto& c : cases) {
    at(c.stone.x, c.stone.y, c.stone.z, kStone);
    SCOPED_TRACE(testing::Message() << c.stone.x << "," << c.stone.y << "," << c.stone.z);
    const auto h = pick({0.5f, 0.5f, 0.5f}, c.dir);
    if (c.hit)
      expectHit(h, c.stone, c.face, t);
    else
      EXPECT_FALSE(h.has_value());
    // Back to air, or this stone would stop the ray of a later case: one left at (0, 0, 1) would
    // hide (0, 1, 1).
    at(c.stone.x, c.stone.y, c.stone.z, 0);
  }
}

// The limit is inclusive and applies to the box, not to its cell. The torch cell starts 6.8 away,
// but its stem starts at z 7.4, which is 7.2 away and beyond a reach of 7.
TEST_F(Pick, ReachBoundsTheEntryDistance) {
  at(8, 0, 0, kStone);
  EXPECT_FALSE(pick({0.8f, 0.5f, 0.5f}, {1, 0, 0}, 0, 7).has_value());  // entry at 7.2
  expectHit(pick({0.8f, 0.5f, 0.5f}, {1, 0, 0}, 0, 7.5f), {8, 0, 0}, 2, 7.2f);
  expectHit(pick({1.0f, 0.5f, 0.5f}, {1, 0, 0}, 0, 7), {8, 0, 0}, 2, 7);  // exactly at the reach
  // A shaped block whose cell lies within reach but whose box does not.
  at(0, 0, 7, kTorch);
  EXPECT_FALSE(pick({0.5f, 0.3f, 0.2f}, {0, 0, 1}, 0, 7).has_value());  // cell at 6.8, stem at 7.2
  expectHit(pick({0.5f, 0.3f, 0.2f}, {0, 0, 1}, 0, 7.3f), {0, 0, 7}, 1, 7.2f);
}

// A reach of 1000 leaves the number of steps as the limit. The stone at offset 256 is missed
// although world x 356 still lies in an existing region.
TEST_F(Pick, WalkEndsAfter255Cells) {
  at(255, 0, 0, kStone);  // world x 355, in the next region
  expectHit(pick({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0, 1000), {255, 0, 0}, 2, 254.5f);
  at(255, 0, 0, 0);
  at(256, 0, 0, kStone);
  EXPECT_FALSE(pick({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0, 1000).has_value());
}

// The walls at y 1 and z 1 are 0.001 away from the ray, so a single stray step on either axis
// would hit them.
TEST_F(Pick, ZeroComponentNeverSteps) {
  for (int x = 0; x < 6; ++x) {
    at(x, 1, 0, kStone);
    at(x, 0, 1, kStone);
  }
  EXPECT_FALSE(pick({0.5f, 0.999f, 0.999f}, {1, 0, 0}).has_value());
  at(6, 0, 0, kStone);
  expectHit(pick({0.5f, 0.999f, 0.999f}, {1, 0, 0}), {6, 0, 0}, 2, 5.5f);
}

// Two parallel lanes hold ids 5 and 40 with stone behind. Mode 0 passes both, mode 2 stops at 5
// but passes 40, and mode 4 stops at both.
TEST_F(Pick, ModesDecideWhichBlocksStopTheRay) {
  at(2, 0, 0, kWater);
  at(2, 0, 1, kWaterLevel);
  at(4, 0, 0, kStone);
  at(4, 0, 1, kStone);
  struct Case {
    int z;
    uint8_t mode;
    int hitX;
  } cases[] = {{0, 0, 4}, {0, 2, 2}, {0, 4, 2}, {1, 0, 4}, {1, 2, 4}, {1, 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "z " << c.z << " mode " << int(c.mode));
    expectHit(pick({0.5f, 0.5f, c.z + 0.5f}, {1, 0, 0}, c.mode), {c.hitX, 0, c.z}, 2, c.hitX - 0.5f);
  }
}

TEST_F(Pick, MissLeavesTheResultAlone) {
  PickResult r{1, 2, 3, 4, 5.0f};
  EXPECT_FALSE(pickBlock(map, r, base, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, 0, 7));
  EXPECT_FALSE(pickBlock(map, r, base, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0, 7));  // no direction
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.face, 4u);
  EXPECT_EQ(r.distance, 5.0f);
}

TEST(PickAcrossRegions, RegionPickSeesOnlyItsRegion) {
  RegionMap map;
  Region* west = map.create(0, 0, 0);
  Region* east = map.create(1, 0, 0);
  testsupport::put(map, 258, 64, 100, kStone);
  const core::IVec3 base{250, 64, 100};
  const core::Vec3 o{0.5f, 0.5f, 0.5f}, dir{1, 0, 0};

  PickResult r;
  ASSERT_TRUE(pickBlock(map, r, base, o, dir, 0, 10));
  EXPECT_EQ(r.x, 258);
  EXPECT_NEAR(r.distance, 7.5f, 1e-5);
  // Reach 10 covers the stone at 258, but west ends at x 255. East finds it even though the ray
  // starts outside that region, at x 250.5.
  EXPECT_FALSE(pickBlockInRegion(*west, r, base, o, dir, 0, 10));
  ASSERT_TRUE(pickBlockInRegion(*east, r, base, o, dir, 0, 10));
  EXPECT_EQ(r.x, 258);
  EXPECT_EQ(r.face, 2u);

  testsupport::put(map, 253, 64, 100, kStone);
  ASSERT_TRUE(pickBlockInRegion(*west, r, base, o, dir, 0, 10));
  EXPECT_EQ(r.x, 253);
  ASSERT_TRUE(pickBlockInRegion(*east, r, base, o, dir, 0, 10));  // the west block is not its own
  EXPECT_EQ(r.x, 258);
}

TEST(PickAcrossRegions, AbsentRegionsReadAsAir) {
  RegionMap map;
  map.create(0, 0, 0);
  map.create(1, 0, 1);  // region (1, 0, 0) is missing
  testsupport::put(map, 257, 64, 256, kStone);
  testsupport::put(map, 256, 64, 254, kStone);  // absent region: never written
  PickResult r;
  // Diagonally past the region corner: x 256 (absent region) first, then into (1, 0, 1).
  ASSERT_TRUE(pickBlock(map, r, {0, 64, 0}, {255.5f, 0.5f, 254.2f}, {1, 0, 1}, 0, 7));
  EXPECT_EQ(r.x, 257);
  EXPECT_EQ(r.z, 256);
  EXPECT_EQ(r.face, 1u);
  // The ray crosses x 256 at 0.5, z 255 at 0.8, x 257 at 1.5 and z 256 at 1.8, where it meets the
  // stone's low z side. Each of these units is sqrt(2) long. Floats near 254 are about 0.000015
  // apart, hence the wider tolerance.
  EXPECT_NEAR(r.distance, 1.8f * std::sqrt(2.0f), 1e-4);
}

TEST(RayHitsShape, SlabTestOfEveryBox) {
  const float r2 = std::sqrt(2.0f);
  BlockShape unit;
  unit.count = 1;
  unit.max[0] = {1, 1, 1};
  BlockShape twoBoxes;  // listed far first: the nearer one wins
  twoBoxes.count = 2;
  twoBoxes.min[0] = {0.5f, 0, 0};
  twoBoxes.max[0] = {1, 1, 1};
  twoBoxes.min[1] = {0, 0, 0};
  twoBoxes.max[1] = {1, 0.5f, 1};
  // Directions have unit length here, so the ray parameter is the distance. A box is entered at
  // the latest of its axis entries: from (-1.5, -2) x comes at 1.5 * sqrt(2) and y at 2 * sqrt(2),
  // so y decides and the face is 0.
  struct Case {
    const char* what;
    const BlockShape* shape;
    core::Vec3 origin, dir;
    float reach;
    bool hit;
    float distance;
    uint32_t face;
  } cases[] = {
      {"x and y entries tie: x kept", &unit, {-1, -1, 0.5f}, {1 / r2, 1 / r2, 0}, 7, true, r2, 2},
      {"later y entry", &unit, {-1.5f, -2, 0.5f}, {1 / r2, 1 / r2, 0}, 7, true, 2 * r2, 0},
      {"zero component outside", &unit, {-1, 1.5f, 0.5f}, {1, 0, 0}, 7, false, 0, 0},
      {"zero component on the face", &unit, {-1, 1, 0.5f}, {1, 0, 0}, 7, true, 1, 2},
      {"origin inside", &unit, {0.5f, 0.5f, 0.5f}, {0, 0, -1}, 7, true, 0, 3},
      {"box behind", &unit, {2, 0.5f, 0.5f}, {1, 0, 0}, 7, false, 0, 0},
      {"beyond reach", &unit, {-7.5f, 0.5f, 0.5f}, {1, 0, 0}, 7, false, 0, 0},
      {"nearest box", &twoBoxes, {-1, 0.25f, 0.5f}, {1, 0, 0}, 7, true, 1, 2},
      {"far box only", &twoBoxes, {-1, 0.75f, 0.5f}, {1, 0, 0}, 7, true, 1.5f, 2},
      {"no boxes", &blockShape(0), {-1, 0.5f, 0.5f}, {1, 0, 0}, 7, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No hit can produce these values, so finding them after a miss proves that the outputs were
    // left alone.
    float d = -1;
    uint32_t face = 99;
    EXPECT_EQ(rayHitsShape(*c.shape, {0, 0, 0}, c.origin, c.dir, d, face, c.reach), c.hit);
    if (c.hit) {
      EXPECT_NEAR(d, c.distance, 1e-5);
      EXPECT_EQ(face, c.face);
    } else {
      EXPECT_EQ(d, -1);
      EXPECT_EQ(face, 99u);
    }
  }
  // The corner places the boxes: the same shape one cell further along.
  float d = 0;
  uint32_t face = 0;
  ASSERT_TRUE(rayHitsShape(unit, {3, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 0, 0}, d, face, 7));
  EXPECT_NEAR(d, 2.5f, 1e-6);
}

}  // namespace
}  // namespace world
