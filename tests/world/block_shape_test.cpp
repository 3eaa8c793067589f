/*
 * Checks how a block id becomes boxes and how the collision queries use them. collisionMask turns
 * an id into a small code and blockShape turns that code into boxes, while blockBoxes gives the
 * selection boxes, which can differ from the collision ones. The queries then widen step by step:
 * a player box against one cell, a block range in a chunk, a range in a region, and an entity's
 * box in a region. Ranges take whole cells with inclusive ends; the entity query tests the partial
 * boxes and shrinks the entity first.
 */
#include "world/block_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "tests/support/flat_world.h"
#include "world/region.h"

namespace world {
namespace {

// One id for each basic case: 1 fills its cell, 17 has no collision, 120 fills the lower half and
// 121 the upper half.
constexpr uint16_t kStone = 1, kTorch = 17, kSlab = 120, kSlabTop = 121;

// The comparisons are strict, so a point on a face is outside. The callers' sample points are
// octant centres, which never lie on a face of the half-cell grid.
bool insideShape(const BlockShape& s, float x, float y, float z) {
  for (uint32_t i = 0; i < s.count; ++i)
    if (x > s.min[i].x && x < s.max[i].x && y > s.min[i].y && y < s.max[i].y && z > s.min[i].z &&
        z < s.max[i].z)
      return true;
  return false;
}

void expectBox(const BlockShape& s, core::Vec3 lo, core::Vec3 hi, const char* what) {
  // The count is checked first because the lines below read box 0. A failure leaves this helper
  // only; the calling test goes on with its next case.
  ASSERT_EQ(s.count, 1u) << what;
  EXPECT_NEAR(s.min[0].x, lo.x, 1e-5) << what;
  EXPECT_NEAR(s.min[0].y, lo.y, 1e-5) << what;
  EXPECT_NEAR(s.min[0].z, lo.z, 1e-5) << what;
  EXPECT_NEAR(s.max[0].x, hi.x, 1e-5) << what;
  EXPECT_NEAR(s.max[0].y, hi.y, 1e-5) << what;
  EXPECT_NEAR(s.max[0].z, hi.z, 1e-5) << what;
}

TEST(CollisionMask, ByIdFamilyAndItsBoundaries) {
  // Values up to 255 hold one bit per octant, numbered x * 4 + y * 2 + z. So 51 (bits 0, 1, 4, 5)
  // is the lower half, 204 the upper, 240 the half at high x and 170 the half at high z. From
  // 0x100 on, the low four bits are a door state: 213 is state 4, and 225 starts over at state 0.
  struct Case {
    uint16_t id, mask;
  } cases[] = {
      {0, 0},      {1, 255},    {4, 255},    {5, 0},      {39, 255},   {40, 0},     {46, 0},
      {47, 255},   {48, 0},     {55, 0},     {56, 255},   {16, 255},   {17, 0},     {21, 0},
      {22, 255},   {65, 0},     {67, 255},   {68, 0},     {83, 0},     {84, 255},   {85, 0},
      {93, 0},     {94, 255},   {95, 255},   {96, 187},   {100, 238},  {103, 204 | 15},
      {119, 204 | 15}, {120, 51}, {121, 204}, {125, 204}, {126, 170}, {127, 85},  {128, 240},
      {129, 15},   {137, 15},   {138, 255},  {171, 51},   {172, 255},  {187, 255},  {188, 0},
      {195, 0},    {196, 255},  {199, 255},  {200, 51},   {207, 51},   {208, 255},  {209, 0x100},
      {213, 0x104}, {224, 0x10F}, {225, 0x100}, {240, 0x10F}, {241, 0}, {248, 0}, {249, 255},
      {4000, 255},
  };
  for (const auto& c : cases) EXPECT_EQ(collisionMask(c.id), c.mask) << "id " << c.id;
}

// Light does not follow from collision: id 4 fills its cell and passes light, id 55 has no
// collision and stops it. Neighbouring ids on either side of a change, such as 39 and 40, hold the
// limits in place.
TEST(PassesLight, ByIdFamilyAndItsBoundaries) {
  const uint16_t pass[] = {0,   4,   5,   40,  46,  7,   208, 17,  21,  65,  68,  83,  85,  86, 93,
                           157, 158, 171, 172, 188, 195, 198, 199, 200, 207, 209, 240, 241, 248, 249};
  const uint16_t stop[] = {1,   2,  3,   6,   8,   16,  22,  39,  47,  48,  55,  64,  66,  84,  94,
                           96,  120, 156, 159, 166, 173, 187, 196, 197, 250, 4000};
  for (uint16_t id : pass) EXPECT_TRUE(passesLight(id)) << "id " << id;
  for (uint16_t id : stop) EXPECT_FALSE(passesLight(id)) << "id " << id;
}

// Every octant mask: at most 8 boxes on the half-cell grid whose union is exactly the
// octants of the mask (tested at each octant's centre).
TEST(BlockShape, MaskTableCoversExactlyTheOctants) {
  for (int m = 0; m < 256; ++m) {
    const BlockShape& s = blockShape(static_cast<uint16_t>(m));
    ASSERT_LE(s.count, 8u) << m;
    for (uint32_t i = 0; i < s.count; ++i) {
      for (float v : {s.min[i].x, s.min[i].y, s.min[i].z, s.max[i].x, s.max[i].y, s.max[i].z})
        EXPECT_TRUE(v == 0 || v == 0.5f || v == 1) << m;
      // A box with no extent would cover no octant and so slip through the union check below.
      EXPECT_LT(s.min[i].x, s.max[i].x) << m;
      EXPECT_LT(s.min[i].y, s.max[i].y) << m;
      EXPECT_LT(s.min[i].z, s.max[i].z) << m;
    }
    for (int ix = 0; ix < 2; ++ix)
      for (int iy = 0; iy < 2; ++iy)
        for (int iz = 0; iz < 2; ++iz) {
          // The shift binds tighter than the &. Octant x 1, y 0, z 1 is bit 5, for example.
          const bool set = m >> (ix * 4 + iy * 2 + iz) & 1;
          // One sample per octant is enough: corners lie on 0, 0.5 or 1, so a box holds an octant
          // wholly or not at all.
          EXPECT_EQ(insideShape(s, ix * 0.5f + 0.25f, iy * 0.5f + 0.25f, iz * 0.5f + 0.25f), set)
              << "mask " << m << " octant " << ix << iy << iz;
        }
  }
  // Merging is checked on its own, since eight small boxes would also pass the union check: a full
  // cell and each half must be one box.
  EXPECT_EQ(blockShape(0).count, 0u);
  EXPECT_EQ(blockShape(255).count, 1u);
  EXPECT_EQ(blockShape(51).count, 1u);
  EXPECT_EQ(blockShape(204).count, 1u);
  EXPECT_LE(blockShape(187).count, 2u);  // a stair: half plus a quarter
}

TEST(BlockShape, DoorPanelsLieAgainstTheirSide) {
  // Indexed by bit 2 of the door state: closed doors are 0.0977 thick, open ones 0.001.
  const float t[2] = {0.0977f, 0.001f};
  // Door ids of known sides: closed facing 0 lies against -x, open left-hinged against -z,
  // open right-hinged against +z; the upper halves repeat the lower ones.
  struct Case {
    uint16_t id;
    int side;
  } cases[] = {{209, 3}, {210, 1}, {211, 0}, {212, 2}, {213, 0}, {221, 2}, {225, 3}, {237, 2}};
  for (const auto& c : cases) EXPECT_EQ(blockSideIndex(c.id), c.side) << c.id;

  for (int s = 0; s < 16; ++s) {
    const uint16_t id = static_cast<uint16_t>(209 + s);
    const float th = t[(s >> 2) & 1];
    const BlockShape& door = blockShape(collisionMask(id));
    // Compares addresses: the door's mask must lead to the same table entry, not to an equal copy.
    EXPECT_EQ(&door, &blockShape(static_cast<uint16_t>(0x100 | s)));
    // Door sides are numbered 0 at -z, 1 at +x, 2 at +z and 3 at -x.
    switch (blockSideIndex(id)) {
      case 0: expectBox(door, {0, 0, 0}, {1, 1, th}, "side 0"); break;
      case 1: expectBox(door, {1 - th, 0, 0}, {1, 1, 1}, "side 1"); break;
      case 2: expectBox(door, {0, 0, 1 - th}, {1, 1, 1}, "side 2"); break;
      default: expectBox(door, {0, 0, 0}, {th, 1, 1}, "side 3"); break;
    }
  }
  // Closed door 209: collision 0.0977 thick, selection 0.15 thick, both against -x.
  expectBox(blockShape(collisionMask(209)), {0, 0, 0}, {0.0977f, 1, 1}, "collision");
  expectBox(blockBoxes(209), {0, 0, 0}, {0.15f, 1, 1}, "selection");
  // An open door keeps the 0.15 selection thickness, 1 - 0.15 = 0.85, although its collision panel
  // is only 0.001 thick.
  expectBox(blockBoxes(221), {0, 0, 0.85f}, {1, 1, 1}, "open right-hinged");
}

TEST(BlockBoxes, SelectionBoxesOfShapedBlocks) {
  // Tops of boxes that start 1/9 below the cell: the height less 1/9, so about 0.170 - 0.111 =
  // 0.059 for the low one and 0.834 for the high one.
  const float wheatLow = (0.18f * 0.945f) - 1.0f / 9, wheatHigh = 0.945f - 1.0f / 9;
  // The board is 0.64 wide and 0.08 thick. Turned by 45 degrees it reaches (0.32 + 0.04) /
  // sqrt(2), about 0.255, from the centre along x and z.
  const float d45 = 0.36f / std::sqrt(2.0f);  // half the extent of the board turned by 45 degrees
  struct Case {
    uint16_t id;
    core::Vec3 lo, hi;
  } cases[] = {
      {kTorch, {0.4f, 0, 0.4f}, {0.6f, 0.6f, 0.6f}},
      {18, {0, 0.15f, 0.4f}, {0.3f, 0.75f, 0.6f}},
      {19, {0.7f, 0.15f, 0.4f}, {1, 0.75f, 0.6f}},
      {20, {0.4f, 0.15f, 0}, {0.6f, 0.75f, 0.3f}},
      {21, {0.4f, 0.15f, 0.7f}, {0.6f, 0.75f, 1}},
      {68, {0.18f, 0, 0.46f}, {0.82f, 1, 0.54f}},
      {70, {0.5f - d45, 0, 0.5f - d45}, {0.5f + d45, 1, 0.5f + d45}},
      {72, {0.46f, 0, 0.18f}, {0.54f, 1, 0.82f}},
      {76, {0.18f, 0, 0.46f}, {0.82f, 1, 0.54f}},
      {85, {0, 0, 0}, {1, 0.312f, 1}},
      {86, {0, -1.0f / 9, 0}, {1, wheatLow, 1}},
      {93, {0, -1.0f / 9, 0}, {1, wheatHigh, 1}},
      {241, {0, -1.0f / 9, 0}, {1, wheatLow, 1}},
      {248, {0, -1.0f / 9, 0}, {1, wheatHigh, 1}},
      {95, {0, 0, 0}, {1, 8.0f / 9, 1}},
      {kSlab, {0, 0, 0}, {1, 0.5f, 1}},
      {kSlabTop, {0, 0.5f, 0}, {1, 1, 1}},
      {126, {0, 0, 0.5f}, {1, 1, 1}},
      {171, {0, 0, 0}, {1, 0.5f, 1}},
      {172, {0, 0, 0}, {1, 1, 1}},
      {200, {0, 0, 0}, {1, 0.5f, 1}},
      {kStone, {0, 0, 0}, {1, 1, 1}},
      {4000, {0, 0, 0}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    // Adds the id to failure messages, as the text passed to expectBox is empty.
    SCOPED_TRACE(c.id);
    expectBox(blockBoxes(c.id), c.lo, c.hi, "");
  }
  // For these ids selection and collision share the same boxes, compared exactly and in the same
  // order.
  for (uint16_t id : {96, 100, 119, 126, 137, 171, 200, 207}) {
    const BlockShape &a = blockBoxes(id), &b = blockShape(collisionMask(id));
    ASSERT_EQ(a.count, b.count) << id;
    for (uint32_t i = 0; i < a.count; ++i) EXPECT_TRUE(a.min[i] == b.min[i] && a.max[i] == b.max[i]) << id;
  }
  EXPECT_TRUE(isUnitBox(blockBoxes(kStone)));
  EXPECT_TRUE(isUnitBox(blockBoxes(199)));  // sapling: collides and selects as a cube
  EXPECT_FALSE(isUnitBox(blockBoxes(kSlab)));
}

// Within a family the variant is the distance from its first id divided by the ids per variant.
// From 96 that is eight: 104 gives 1 and 112 gives 2. From 120 it is two, so 125 gives 5 / 2 = 2,
// and from 126 it is four, so 137 gives 11 / 4 = 2.
TEST(BlockShape, VariantAndSideIndexes) {
  struct Case {
    uint16_t id;
    int variant, side;
  } cases[] = {
      {96, 0, 0},  {104, 1, 0}, {112, 2, 0}, {119, 2, 0}, {120, 0, 0}, {122, 1, 0}, {125, 2, 0},
      {126, 0, 0}, {130, 1, 0}, {137, 2, 0}, {138, 0, 0}, {139, 1, 0}, {140, 2, 0}, {141, 0, 0},
      {18, 0, 0},  {19, 1, 2},  {20, 2, 1},  {21, 0, 3},  {200, 2, 0}, {201, 0, 2}, {202, 1, 1},
      {203, 2, 3}, {205, 1, 2}, {1, 1, 0},   {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockVariantIndex(c.id), c.variant) << c.id;
    // Side numbers do not compare across families: id 18 has side 0 and a selection box at -x,
    // while a door of side 0 lies against -z.
    EXPECT_EQ(blockSideIndex(c.id), c.side) << c.id;
  }
}

TEST(BlockShape, TablesAreBuiltOnceForConcurrentFirstUse) {
  // Sized before the threads start. Each thread writes its own two elements, so the vector needs
  // no lock.
  std::vector<const BlockShape*> seen(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] {
      seen[2 * i] = &blockShape(static_cast<uint16_t>(0x100 | 5));
      seen[2 * i + 1] = &blockBoxes(72);
    });
  // The joins must come before the reads below, as they make the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    // Equal addresses show that all threads got the same table entry, with no second table built
    // beside it.
    EXPECT_EQ(seen[2 * i], seen[0]);
    EXPECT_EQ(seen[2 * i + 1], seen[1]);
  }
  EXPECT_EQ(seen[0]->count, 1u);
}

// The box reaches 0.3 to each side of the position and 1.8 up from the feet, and both ends count.
// From y 10 the head is at 11.8 and misses cell 12; from 10.2 it is at 12 and touches it.
TEST(CellOverlapsPlayerBox, TouchingCounts) {
  struct Case {
    core::Vec3 player;
    core::IVec3 cell;
    bool overlaps;
  } cases[] = {
      {{0.5f, 10, 0.5f}, {0, 10, 0}, true},
      {{0.5f, 10, 0.5f}, {0, 9, 0}, true},     // the cell's top touches the feet
      {{0.5f, 10, 0.5f}, {0, 8, 0}, false},
      {{0.5f, 10, 0.5f}, {0, 11, 0}, true},
      {{0.5f, 10.2f, 0.5f}, {0, 12, 0}, true},  // the cell's bottom touches the head
      {{0.5f, 10, 0.5f}, {0, 12, 0}, false},
      {{0.7f, 10, 0.5f}, {1, 10, 0}, true},    // x + 0.3 lies on the cell's face
      {{0.6f, 10, 0.5f}, {1, 10, 0}, false},
      {{2.3f, 10, 0.5f}, {1, 10, 0}, true},    // x - 0.3 lies on the cell's far face
      {{2.4f, 10, 0.5f}, {1, 10, 0}, false},
      {{0.5f, 10, 0.7f}, {0, 10, 1}, true},
      {{0.5f, 10, 0.5f}, {0, 10, -1}, false},
      {{-0.5f, 10, -0.5f}, {-1, 10, -1}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cellOverlapsPlayerBox(c.player, c.cell), c.overlaps)
        << c.player.x << "," << c.player.y << "," << c.player.z << " cell " << c.cell.x << "," << c.cell.y
        << "," << c.cell.z;
}

TEST(AnySolidIn, UniformAndArrayChunks) {
  Chunk stone;
  stone.setUniformBlock(kStone);
  Chunk air;
  // The range is in world blocks with both ends included, so equal ends mean one block. The second
  // argument is the chunk's lowest corner.
  EXPECT_TRUE(anySolidIn(stone, {16, 0, 0}, {16, 0, 0}, {16, 0, 0}));
  EXPECT_FALSE(anySolidIn(air, {16, 0, 0}, {0, 0, 0}, {40, 40, 40}));
  // The chunk starts at x 16, one past the end of the range.
  EXPECT_FALSE(anySolidIn(stone, {16, 0, 0}, {0, 0, 0}, {15, 15, 15}));  // range misses the chunk

  Chunk mixed;
  mixed.setBlock(2, 3, 4, kTorch);  // no collision
  // A slab fills half its cell but counts as solid here, because the query asks for a nonzero mask
  // and not for the shape.
  mixed.setBlock(9, 3, 4, kSlab);
  const core::IVec3 o{-16, 32, 0};
  // Local x 2 is world -14. This range ends at local 8 and meets only the torch; the next one
  // reaches the slab at local 9.
  EXPECT_FALSE(anySolidIn(mixed, o, {-16 + 2, 35, 4}, {-16 + 8, 35, 4}));
  EXPECT_TRUE(anySolidIn(mixed, o, {-16 + 2, 35, 4}, {-16 + 9, 35, 4}));
  EXPECT_TRUE(anySolidIn(mixed, o, {-100, -100, -100}, {100, 100, 100}));  // clipped to the chunk
  // Starts one block above the slab.
  EXPECT_FALSE(anySolidIn(mixed, o, {-16 + 9, 36, 4}, {-16 + 9, 40, 4}));
}

TEST(BoxHitsSolid, MissingChunksAndRegionEdges) {
  // Chunks are 16 blocks wide and 16 to a side, so the region covers x 0..255. The last argument
  // of boxHitsSolid says whether a missing chunk counts as solid.
  Region r;
  r.setCoords(0, 0, 0);
  r.getOrCreateChunk(0, 0, 0);                 // air
  r.getOrCreateChunk(1, 0, 0).setBlock(0, 5, 5, kStone);  // world (16, 5, 5)
  r.getOrCreateChunk(15, 0, 0);                // air at the region's +x edge

  EXPECT_FALSE(boxHitsSolid(r, {2, 2, 2}, {14, 14, 14}, true));
  // The end is inclusive: x 16 reaches the stone in the next chunk, x 15 on the line below does
  // not.
  EXPECT_TRUE(boxHitsSolid(r, {2, 5, 5}, {16, 5, 5}, false));
  EXPECT_FALSE(boxHitsSolid(r, {2, 5, 5}, {15, 5, 5}, false));
  // Partly outside the region, the inside part open: solid only when missing counts.
  EXPECT_TRUE(boxHitsSolid(r, {250, 2, 2}, {260, 4, 4}, true));
  EXPECT_FALSE(boxHitsSolid(r, {250, 2, 2}, {260, 4, 4}, false));
  EXPECT_TRUE(boxHitsSolid(r, {-3, 2, 2}, {2, 4, 4}, true));
  // An absent chunk inside the region.
  EXPECT_TRUE(boxHitsSolid(r, {2, 20, 2}, {4, 20, 4}, true));
  EXPECT_FALSE(boxHitsSolid(r, {2, 20, 2}, {4, 20, 4}, false));
  // Empty ranges, also after the clamp of y.
  EXPECT_FALSE(boxHitsSolid(r, {5, 2, 2}, {4, 4, 4}, true));
  // y is cut to the world's height first, so a range wholly above it becomes empty. Unlike x,
  // height outside the world is not treated as missing.
  EXPECT_FALSE(boxHitsSolid(r, {0, 2048, 0}, {4, 3000, 4}, true));

  Region low;
  // Region row -2 starts at -2 * 256 = -512, so local y 2 is world y -510.
  low.setCoords(0, -2, 0);
  low.getOrCreateChunk(0, 0, 0).setBlock(1, 2, 1, kStone);  // world y -510
  EXPECT_TRUE(boxHitsSolid(low, {0, -600, 0}, {2, -505, 2}, false));
  // Ends just below -512, so the cut leaves nothing, again with missing set to solid.
  EXPECT_FALSE(boxHitsSolid(low, {0, -600, 0}, {2, -513, 2}, true));
}

// The box is relative to the feet. The queries below shrink it by 0.15 at the sides and raise its
// bottom by 0.15. The final 0 is the lift margin, which one test overrides.
const EntityShape kPlayer{{-0.3f, 0, -0.3f}, {0.3f, 1.8f, 0.3f}, 0.6f, 0};

// A server region: a stone wall at x 20, a bottom slab, a closed and an open door.
struct ServerRegion : ::testing::Test {
  Region r;
  void SetUp() override {
    r.setCoords(0, 0, 0);
    r.serverOwned = 1;
    // The wall fills y 64..66, so its top face is at 67.
    for (int y = 64; y < 67; ++y)
      for (int z = 0; z < 40; ++z) r.setBlock(20, y, z, kStone);
    r.setBlock(10, 64, 10, kSlab);
    r.setBlock(12, 64, 10, 209);  // closed, panel x 12..12.0977
    r.setBlock(14, 64, 10, 213);  // open, panel z 10..10.001
  }
};

// At x 19.9 the shrunk box ends at 19.9 + 0.3 - 0.15 = 20.05, inside the wall. On top of it the
// bottom is 67.15, clear of 67.
TEST_F(ServerRegion, WallBlocksTheBox) {
  EXPECT_TRUE(boxBlockedInRegion(r, kPlayer, {20.5f, 64, 5.5f}));
  EXPECT_TRUE(boxBlockedInRegion(r, kPlayer, {19.9f, 64, 5.5f}));   // reaches 0.05 into the wall
  EXPECT_FALSE(boxBlockedInRegion(r, kPlayer, {19.7f, 64, 5.5f}));  // shrunk box ends at 19.85
  EXPECT_FALSE(boxBlockedInRegion(r, kPlayer, {20.5f, 67, 5.5f}));  // standing on the wall
}

TEST_F(ServerRegion, PartialShapesBlockOnlyWhereTheyAre) {
  // Feet at 64.3 put the bottom at 64.45, below the slab's top of 64.5. At z 10.1 the whole 0.001
  // panel lies inside the box, so the test has to compare intervals; checking only the box's
  // corners would miss it.
  struct Case {
    core::Vec3 p;
    bool blocked;
  } cases[] = {
      {{10.5f, 64.5f, 10.5f}, false},  // standing on the slab
      {{10.5f, 64.3f, 10.5f}, true},   // feet (raised 0.15) inside its lower half
      {{12.5f, 64, 10.5f}, false},     // beside the closed door's panel
      {{12.2f, 64, 10.5f}, true},      // shrunk box starts at 12.05 < 12.0977
      {{14.5f, 64, 10.5f}, false},     // the open door's thin panel lies at z 10
      {{14.5f, 64, 10.1f}, true},      // shrunk box from z 9.95
      {{255.9f, 64, 10.5f}, false},    // the part past the region's face is not this region's
  };
  for (const auto& c : cases)
    EXPECT_EQ(boxBlockedInRegion(r, kPlayer, c.p), c.blocked) << c.p.x << "," << c.p.y << "," << c.p.z;
}

TEST_F(ServerRegion, LiftMarginRaisesTheBottom) {
  EntityShape lifted = kPlayer;
  lifted.liftMargin = 0.6f;
  // With no lift the bottom is at 64.15, still inside the slab.
  EXPECT_TRUE(boxBlockedInRegion(r, kPlayer, {10.5f, 64, 10.5f}));
  EXPECT_FALSE(boxBlockedInRegion(r, lifted, {10.5f, 64, 10.5f}));  // bottom at 64.6, slab top 64.5
}

TEST_F(ServerRegion, EmptyBoxesAndAbsentChunksNeverBlock) {
  // 0.1 - 0.15 is negative, so the minimum passes the maximum and the box is empty. It must not
  // block, even in the middle of the wall.
  const EntityShape thin{{-0.1f, 0, -0.1f}, {0.1f, 1.8f, 0.1f}, 0, 0};  // narrower than the shrink
  EXPECT_FALSE(boxBlockedInRegion(r, thin, {20.5f, 64, 5.5f}));
  // An absent chunk counts as open here, unlike boxHitsSolid when missing is set to solid.
  EXPECT_FALSE(boxBlockedInRegion(r, kPlayer, {100.5f, 150, 100.5f}));  // no chunk there
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Converting NaN to an integer is undefined in C++, so such a position has to drop out before
  // block coordinates are computed.
  EXPECT_FALSE(boxBlockedInRegion(r, kPlayer, {nan, 64, 5.5f}));
}

TEST(BoxBlockedInRegion, ClientAndServerRegionsAnswerAlike) {
  Region client, server;
  server.serverOwned = 1;
  // Runs the same checks on both kinds of region; the flag printed on failure tells which one
  // differed. The stone fills y 0..63, so feet at 63 are inside the top layer and feet at 64 stand
  // on it.
  for (Region* r : {&client, &server}) {
    testsupport::fillLayers(*r, 0, 63, kStone);
    EXPECT_TRUE(boxBlockedInRegion(*r, kPlayer, {8.5f, 63, 8.5f})) << int(r->serverOwned);
    EXPECT_FALSE(boxBlockedInRegion(*r, kPlayer, {8.5f, 64, 8.5f})) << int(r->serverOwned);
  }
}

}  // namespace
}  // namespace world
