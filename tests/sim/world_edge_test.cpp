// The entity step at the world's edges: entities are held on the last block of the
// extent in both step modes, and the sneaking edge search ends for any step length.

#include <gtest/gtest.h>

#include <cmath>

#include "sim/collision.h"
#include "sim/entity_step.h"
#include "sim/game_thread_loop.h"
#include "tests/support/flat_world.h"
#include "world/region.h"
#include "world/world_extent.h"

namespace sim {
namespace {

using core::Vec3;
constexpr float kLastInside = 255.99998f;

void spawnFlyer(world::Region& r, uint64_t id, Vec3 p, Vec3 v, bool noClip) {
  r.pool<world::Position>().emplace(id, world::makePosition(p.x, p.y, p.z));
  r.pool<world::Velocity>().emplace(id, world::Velocity{v});
  r.pool<world::MoveState>().emplace(id, world::MoveState{});
  r.pool<world::EntityType>().emplace(id, world::EntityType{world::kEntityPlayer});
  r.pool<world::FlightMode>().emplace(id, world::FlightMode{1});
  if (noClip) r.pool<world::NoClip>().emplace(id, world::NoClip{1});
}

TEST(WorldEdge, TheStepHoldsEntitiesOnTheLastBlocksOfTheExtent) {
  world::RegionMap map;
  world::Region* high = map.create(world::kMaxRegionCoord, 0, world::kMinRegionCoord);
  world::Region* low = map.create(world::kMinRegionCoord, 0, world::kMaxRegionCoord);
  // The region the far side's key aliases to exists and is solid: nothing may reach it.
  world::Region* alias = map.create(world::kMinRegionCoord, 0, world::kMinRegionCoord);
  testsupport::fillLayers(*alias, 0, 255, 1);
  for (world::Region* r : {high, low}) testsupport::createAllChunks(*r);
  spawnFlyer(*high, 1, {255.5f, 100, 3}, {500, 0, 0}, true);    // off the far x side
  spawnFlyer(*high, 2, {100, 100, 0.5f}, {0, 0, -500}, false);   // off the near z side, colliding
  spawnFlyer(*low, 3, {0.5f, 100, 255.5f}, {-500, 0, 500}, true);  // off both
  for (uint8_t mode : {kClientMode, kServerMode}) {
    SCOPED_TRACE(int(mode));
    for (int step = 0; step < 3; ++step) {
      // They keep pressing on the edge.
      for (uint64_t e : {1, 2}) high->pool<world::Velocity>().get(e).v = {500, 0, -500};
      low->pool<world::Velocity>().get(3).v = {-500, 0, 500};
      stepRegionEntities(*high, mode, mode == kClientMode ? &map : nullptr, 0, nullptr, kGameTickDt, MoveInput{});
      stepRegionEntities(*low, mode, mode == kClientMode ? &map : nullptr, 0, nullptr, kGameTickDt, MoveInput{});
    }
    EXPECT_EQ(high->pool<world::Position>().get(1).pos.x, kLastInside);
    EXPECT_EQ(high->pool<world::Velocity>().get(1).v.x, 0.0f);
    EXPECT_EQ(high->pool<world::Position>().get(2).pos.z, 0.0f);
    EXPECT_EQ(high->pool<world::MoveState>().get(2).hitWall, 1);
    EXPECT_EQ(low->pool<world::Position>().get(3).pos.x, 0.0f);
    EXPECT_EQ(low->pool<world::Position>().get(3).pos.z, kLastInside);
    // Held, they are no region leavers either.
    EXPECT_TRUE(regionLeavers().empty());
  }
}

TEST(WorldEdge, SneakingEdgeSearchEndsForAnyStep) {
  // A ledge on every side: each try of the step finds no ground, and from 2^20 up a
  // try of 0.05 less is the same float.
  world::Region r;
  testsupport::createAllChunks(r);
  r.setBlock(10, 63, 10, 1);
  const world::EntityShape player = world::shapeForType(world::kEntityPlayer);
  for (float step : {3.0f, 60.0f, 1048576.0f, 2097152.0f, 3e9f}) {
    SCOPED_TRACE(step);
    Vec3 p{10.5f, 64, 10.5f};
    Vec3 v{step * 30.0f, 0, step * 30.0f};
    const world::MoveState ms = moveEntityServer(r, player, p, v, true, 1.0f / 30.0f);
    EXPECT_EQ(ms.onGround, 1);
    EXPECT_GE(p.x, 10.0f);  // never stepped off the block it stands on
    EXPECT_LT(p.x, 11.5f);
    EXPECT_LT(p.z, 11.5f);
  }
}

}  // namespace
}  // namespace sim
