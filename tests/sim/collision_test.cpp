#include "sim/collision.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

#include "core/hash.h"

#include "tests/support/flat_world.h"
#include "world/region.h"

namespace sim {
namespace {

using core::Vec3;
using world::EntityShape;
using world::MoveState;
using world::shapeForType;

constexpr float kDt = 1.0f / 30.0f;
const EntityShape kPlayer = shapeForType(world::kEntityPlayer);
const EntityShape kItem = shapeForType(world::kEntityItem);

// Region (0, 0, 0), fully generated: stone up to y 63, air above, so the ground is y 64.
class Ground : public ::testing::Test {
 protected:
  Ground() {
    region = map.create(0, 0, 0);
    testsupport::fillLayers(*region, 0, 63, 1);
    testsupport::createAllChunks(*region);
  }
  void put(int x, int y, int z, uint16_t id) { region->setBlock(x, y, z, id); }

  // Both twins of a query over the same blocks must agree inside the region.
  bool hitsBoth(const EntityShape& s, Vec3 p) {
    const bool server = boxHitsRegionBlocks(*region, s, p);
    EXPECT_EQ(boxHitsBlocks(map, s, p, {0, 0, 0}), server) << p.x << "," << p.y << "," << p.z;
    return server;
  }
  uint8_t fluidBoth(const EntityShape& s, Vec3 p) {
    const uint8_t server = touchingFluidInRegion(*region, s, p);
    EXPECT_EQ(touchingFluid(map, s, p, {0, 0, 0}), server);
    return server;
  }
  MoveState walk(const EntityShape& s, Vec3& p, Vec3 v, int steps, bool sneak = false) {
    MoveState m;
    for (int i = 0; i < steps; ++i) {
      Vec3 vel = v;
      m = moveEntityServer(*region, s, p, vel, sneak, kDt);
    }
    return m;
  }

  world::RegionMap map;
  world::Region* region;
};

TEST_F(Ground, UpperBoundsStopShortOfTheNextCell) {
  put(10, 65, 10, 1);
  EXPECT_FALSE(hitsBoth(kItem, {10.5f, 64.75f, 10.5f}));  // top exactly at y 65
  EXPECT_TRUE(hitsBoth(kItem, {10.5f, 64.7502f, 10.5f}));
  EXPECT_FALSE(hitsBoth(kItem, {11.125f, 65.0f, 10.5f}));  // min x exactly on the next cell
  EXPECT_TRUE(hitsBoth(kItem, {11.1249f, 65.0f, 10.5f}));
  EXPECT_TRUE(hitsBoth(kPlayer, {10.5f, 63.9f, 10.5f}));   // sunk into the ground
  put(20, 64, 20, 120);                                      // a bottom slab
  EXPECT_FALSE(hitsBoth(kItem, {20.5f, 64.5f, 20.5f}));
  EXPECT_TRUE(hitsBoth(kItem, {20.5f, 64.49f, 20.5f}));
}

// A coordinate that is not a number makes an empty range, and one past the clamp a cell far
// outside the region: neither may land on the stone around the region's corner cell.
TEST_F(Ground, BrokenAndFarPositionsTouchNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Vec3 corner{0.5f, 10.0f, 0.5f};  // inside the stone
  ASSERT_TRUE(hitsBoth(kPlayer, corner));
  ASSERT_TRUE(isOnGroundInRegion(*region, kPlayer, corner));
  const Vec3 cases[] = {{nan, 10, 0.5f}, {0.5f, nan, 0.5f}, {0.5f, 10, nan},   {inf, 10, 0.5f},
                        {-inf, 10, 0.5f}, {0.5f, 10, -inf}, {1e12f, 10, 0.5f}, {0.5f, 10, -1e12f},
                        {-2e9f, 10, 0.5f}};
  for (const Vec3& p : cases) {
    EXPECT_FALSE(hitsBoth(kPlayer, p)) << p.x << "," << p.y << "," << p.z;
    EXPECT_EQ(fluidBoth(kPlayer, p), kNoFluid) << p.x << "," << p.y << "," << p.z;
    EXPECT_FALSE(isOnGroundInRegion(*region, kPlayer, p)) << p.x << "," << p.y << "," << p.z;
  }
}

TEST_F(Ground, FluidContactAndSurface) {
  put(10, 64, 10, 5);  // a water source with air above: surface 64 + 8/9
  // The contact scan runs from 0.4 above the feet, so water only at the feet is no contact.
  const Vec3 wading{10.5f, 64.7f, 10.5f};
  EXPECT_EQ(fluidBoth(kPlayer, wading), kNoFluid);
  float h = -1;
  EXPECT_TRUE(fluidSurfaceHeightInRegion(*region, kPlayer, wading, h));
  EXPECT_NEAR(h, 64 + 8.0f / 9, 1e-5);
  EXPECT_TRUE(fluidSurfaceHeight(map, kPlayer, wading, {0, 0, 0}, h));
  EXPECT_NEAR(h, 64 + 8.0f / 9, 1e-5);

  put(10, 65, 10, 46);  // water_7 above the source: the source reports its full top
  EXPECT_TRUE(fluidSurfaceHeightInRegion(*region, kPlayer, {10.5f, 64.5f, 10.5f}, h));
  EXPECT_NEAR(h, 65 + 7.0f / 9, 1e-5);
  EXPECT_EQ(fluidBoth(kPlayer, {10.5f, 64.5f, 10.5f}), kInWater);

  put(10, 65, 10, 48);  // lava above the water wins, though the water is seen first
  EXPECT_EQ(fluidBoth(kPlayer, {10.5f, 64.5f, 10.5f}), kInLava);

  EXPECT_FALSE(fluidSurfaceHeightInRegion(*region, kPlayer, {40.5f, 64, 40.5f}, h));
  EXPECT_EQ(h, 0);

  put(30, 64, 30, 65);
  EXPECT_EQ(contactFlagsInRegion(*region, kItem, {30.5f, 64, 30.5f}), kContactFire);
  put(30, 64, 31, 188);
  EXPECT_EQ(contactFlagsInRegion(*region, kItem, {30.5f, 64, 31.0f}), kContactFire | kContactWater);
}

TEST_F(Ground, StandingAndLanding) {
  EXPECT_TRUE(isOnGroundInRegion(*region, kPlayer, {5.5f, 64.0001f, 5.5f}));
  EXPECT_TRUE(isOnGround(map, kPlayer, {5.5f, 64.0199f, 5.5f}, {0, 0, 0}));
  EXPECT_FALSE(isOnGroundInRegion(*region, kPlayer, {5.5f, 64.021f, 5.5f}));
  put(8, 64, 8, 120);  // bottom slab: standing on 64.5
  EXPECT_TRUE(isOnGroundInRegion(*region, kPlayer, {8.5f, 64.5001f, 8.5f}));
  EXPECT_FALSE(isOnGroundInRegion(*region, kPlayer, {8.5f, 64.53f, 8.5f}));

  // 0.05 inside the floor: the lifted old box does not hold the floor cell, so the next
  // downward sweep puts the player back on top.
  Vec3 p{5.5f, 63.95f, 5.5f}, v{0, -1, 0};
  const SweepResult r = sweepEntityAxis(*region, kPlayer, p, v, 1, -0.03f);
  EXPECT_TRUE(r.hit);
  EXPECT_FLOAT_EQ(p.y, 64.0001f);
  EXPECT_EQ(v.y, 0);

  // An item (no lift margin) stuck inside a block is not held by it.
  put(12, 65, 12, 1);
  Vec3 q{12.5f, 65.2f, 12.5f}, w{3, 0, 0};
  EXPECT_FALSE(sweepEntityAxis(*region, kItem, q, w, 0, 0.2f).hit);
  EXPECT_FLOAT_EQ(q.x, 12.7f);
}

TEST_F(Ground, StepUpAndWalls) {
  put(12, 64, 10, 120);  // half a block in the way
  Vec3 p{10.5f, 64.0001f, 10.5f};
  MoveState m = walk(kPlayer, p, {4.7222f, 0, 0}, 15);
  EXPECT_GT(p.x, 12.5f);
  EXPECT_NEAR(p.y, 64.5001f, 1e-4);
  EXPECT_FALSE(m.hitWall);
  EXPECT_TRUE(m.onGround);

  for (int y = 64; y <= 66; ++y) put(20, y, 30, 1);  // a wall
  Vec3 q{18.5f, 64.0001f, 30.5f};
  m = walk(kPlayer, q, {4.7222f, 0, 0}, 15);
  EXPECT_TRUE(m.hitWall);
  EXPECT_FLOAT_EQ(q.x, 20 - 0.3f - 0.0001f);

  put(40, 64, 30, 1);  // one block: players stop, types with step height 1.05 climb
  Vec3 a{38.5f, 64.0001f, 30.5f};
  EXPECT_TRUE(walk(kPlayer, a, {4.7222f, 0, 0}, 15).hitWall);
  Vec3 b{38.5f, 64.0001f, 30.5f};
  m = walk(shapeForType(world::kEntityCow), b, {4.7222f, 0, 0}, 20);
  EXPECT_FALSE(m.hitWall);
  EXPECT_GT(b.x, 40);
  EXPECT_NEAR(b.y, 65.0001f, 1e-4);
}

TEST_F(Ground, SneakingStopsAtTheEdge) {
  for (int x = 0; x < 20; ++x)
    for (int z = 0; z < 20; ++z) put(x, 63, z, 0);  // a pit
  put(10, 63, 10, 1);                                // a single pillar to stand on
  Vec3 p{10.5f, 64.0001f, 10.5f};
  walk(kPlayer, p, {4.7222f, 0, 0}, 30, true);
  EXPECT_TRUE(isOnGroundInRegion(*region, kPlayer, p));
  EXPECT_LE(p.x, 11.3f + 0.05f);
  EXPECT_GT(p.x, 11.0f);
}

TEST_F(Ground, BootsThatCount) {
  EXPECT_EQ(wornBootsItem(*region, 1), 0);
  world::ArmorSlots armor;
  armor.slots[3] = {388, 1, 0};
  region->pool<world::ArmorSlots>().emplace(1, armor);
  EXPECT_EQ(wornBootsItem(*region, 1), world::kSteelBoots);
  armor.slots[3].count = 0;
  region->pool<world::ArmorSlots>().emplace(2, armor);
  EXPECT_EQ(wornBootsItem(*region, 2), 0);
  world::BootsOverride o;
  o.bootsItem = 392;
  region->pool<world::BootsOverride>().emplace(1, o);
  EXPECT_EQ(wornBootsItem(*region, 1), 392);
}

TEST_F(Ground, BoatShelter) {
  const Vec3 boat{100.25f, 80, 100.5f};  // hull x 99.5 .. 101
  EXPECT_EQ(boatExposureInRegion(*region, boat), 1.0f);
  EXPECT_EQ(boatExposure(map, boat, {0, 0, 0}), 1.0f);
  put(108, 80, 100, 1);  // 7 blocks beside the hull
  EXPECT_EQ(boatExposureInRegion(*region, boat), 0.25f);
  put(101, 80, 100, 1);  // right against it
  EXPECT_EQ(boatExposureInRegion(*region, boat), 0.0f);
  EXPECT_EQ(boatExposure(map, boat, {0, 0, 0}), 0.0f);
}

// The two block sources differ where nothing is loaded: the server treats an absent chunk
// of its region as solid and sees beyond its border only through the border cache; the
// client reads whatever its map holds and takes everything else for air.
TEST(CollisionTwins, UnloadedBordersDiffer) {
  world::RegionMap map;
  world::Region* r = map.create(0, 0, 0);
  testsupport::fillLayers(*r, 0, 63, 1);
  testsupport::createAllChunks(*r);
  r->chunks[world::chunkSlot(15, 4, 0)].reset();  // x 240..255, y 64..79: not there yet

  // Walking +x into the absent chunk.
  const Vec3 start{238.5f, 64.0001f, 8.5f};
  Vec3 ps = start, pc = start;
  MoveState ms, mc;
  for (int i = 0; i < 20; ++i) {
    Vec3 vs{4.7222f, 0, 0}, vc{4.7222f, 0, 0};
    ms = moveEntityServer(*r, kPlayer, ps, vs, false, kDt);
    mc = moveEntityClient(map, kPlayer, pc, vc, false, kDt, {0, 0, 0});
  }
  EXPECT_TRUE(ms.hitWall);
  EXPECT_FLOAT_EQ(ps.x, 240 - 0.3f - 0.0001f);
  EXPECT_FALSE(mc.hitWall);
  EXPECT_GT(pc.x, 240.5f);

  // Past the region edge no neighbour is loaded: both see air there unless the server's
  // border cache says otherwise, three cells deep at most.
  EXPECT_EQ(regionCollisionMaskAt(*r, 256, 70, 8), 0);
  world::BorderSolidChunk solid;
  solid.kind = 1;
  r->borderCache[world::borderChunkIndex(16, 4, 0)] = solid;
  EXPECT_EQ(regionCollisionMaskAt(*r, 258, 70, 8), 255);
  EXPECT_EQ(regionCollisionMaskAt(*r, 259, 70, 8), 0);  // 4 cells out: never read
  world::BorderSolidChunk cells;
  cells.kind = 2;
  cells.bits[((70 & 15) << 8 | (8 & 15) << 4 | 15) >> 6] |= 1ull << (((70 & 15) << 8 | (8 & 15) << 4 | 15) & 63);
  r->borderCache[world::borderChunkIndex(-1, 4, 0)] = cells;
  EXPECT_EQ(regionCollisionMaskAt(*r, -1, 70, 8), 255);
  EXPECT_EQ(regionCollisionMaskAt(*r, -2, 70, 8), 0);

  EXPECT_TRUE(boxHitsRegionBlocks(*r, kPlayer, {256.5f, 70, 8.5f}));
  EXPECT_FALSE(boxHitsBlocks(map, kPlayer, {256.5f, 70, 8.5f}, {0, 0, 0}));

  // Once the neighbour is in the client's map, its blocks count.
  world::Region* east = map.create(1, 0, 0);
  east->setBlock(256, 70, 8, 1);
  EXPECT_TRUE(boxHitsBlocks(map, kPlayer, {256.5f, 70, 8.5f}, {0, 0, 0}));

  // Shelter tests never count missing chunks as solid, on either side.
  EXPECT_FALSE(boxHitsSolidInMap(map, {240, 64, 0}, {250, 70, 5}, false));
  EXPECT_TRUE(boxHitsSolidInMap(map, {240, 64, 0}, {250, 70, 5}, true));
}

// The server twin reads a range one chunk's piece at a time where it can; over a fully
// present region it must still give every answer of the client twin, cell for cell,
// however a box straddles chunk borders or mixes open, full, shaped and fluid cells.
TEST(CollisionTwins, AgreeOnMixedCellsAcrossChunkBorders) {
  world::RegionMap map;
  world::Region* r = map.create(0, 0, 0);
  testsupport::fillLayers(*r, 0, 59, 1);
  testsupport::createAllChunks(*r);
  // Air, stone, slabs and stairs, water and its levels, lava, fire, plants, a panel, an id
  // past the mask table; then one chunk all water and one all slab, without arrays.
  const uint16_t palette[] = {0, 0, 0, 0, 0, 1, 1, 120, 121, 100, 107, 5, 42, 50, 65, 18, 209, 300};
  uint64_t seed = 7;
  auto next = [&] { return seed = core::splitMix64(seed); };
  for (int x = 10; x < 38; ++x)
    for (int y = 58; y < 70; ++y)
      for (int z = 10; z < 22; ++z) r->setBlock(x, y, z, palette[next() % std::size(palette)]);
  r->chunks[world::chunkSlot(2, 4, 0)]->setUniformBlock(5);    // x 32..47, y 64..79, z 0..15
  r->chunks[world::chunkSlot(2, 3, 1)]->setUniformBlock(120);  // x 32..47, y 48..63, z 16..31

  const int types[] = {world::kEntityPlayer, world::kEntityItem, 3, 4, 5, 8, 9};
  auto unit = [&] { return static_cast<float>(next() >> 40) / 16777216.0f; };
  for (int i = 0; i < 4000; ++i) {
    const EntityShape s = shapeForType(types[next() % std::size(types)]);
    const Vec3 p{12 + 24 * unit(), 58 + 10 * unit(), 12 + 8 * unit()};
    SCOPED_TRACE(testing::Message() << "case " << i << " at " << p.x << "," << p.y << "," << p.z);
    ASSERT_EQ(touchingFluidInRegion(*r, s, p), touchingFluid(map, s, p, {0, 0, 0}));
    ASSERT_EQ(boxHitsRegionBlocks(*r, s, p), boxHitsBlocks(map, s, p, {0, 0, 0}));
    ASSERT_EQ(isOnGroundInRegion(*r, s, p), isOnGround(map, s, p, {0, 0, 0}));
    const int axis = static_cast<int>(next() % 3);
    const float delta = 3 * unit() - 1.5f;
    Vec3 ps = p, pc = p, vs{1, 2 * unit() - 1, 1}, vc = vs;
    const SweepResult server = sweepEntityAxis(*r, s, ps, vs, axis, delta);
    const SweepResult client = sweepEntityAxisClient(map, s, pc, vc, axis, delta, {0, 0, 0});
    ASSERT_EQ(server.hit, client.hit);
    ASSERT_EQ(server.coord, client.coord);
    const Vec3 v{20 * unit() - 10, 20 * unit() - 10, 20 * unit() - 10};
    Vec3 ms = p, mc = p, ws = v, wc = v;
    const bool sneak = next() % 4 == 0;
    const MoveState a = moveEntityServer(*r, s, ms, ws, sneak, kDt);
    const MoveState b = moveEntityClient(map, s, mc, wc, sneak, kDt, {0, 0, 0});
    ASSERT_EQ(a.onGround, b.onGround);
    ASSERT_EQ(a.hitWall, b.hitWall);
    ASSERT_EQ(ms.x, mc.x);
    ASSERT_EQ(ms.y, mc.y);
    ASSERT_EQ(ms.z, mc.z);
    ASSERT_EQ(ws.x, wc.x);
    ASSERT_EQ(ws.y, wc.y);
    ASSERT_EQ(ws.z, wc.z);
  }
}

}  // namespace
}  // namespace sim
