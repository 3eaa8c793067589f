#include "sim/region_exits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/entity_step.h"
#include "sim/game_thread.h"
#include "sim/game_thread_loop.h"
#include "tests/support/flat_world.h"
#include "tests/support/log_capture.h"
#include "world/region.h"
#include "world/world_extent.h"

namespace sim {
namespace {

using core::Vec3;
using world::regionKey;

// Region (0,0,0) on game thread 0, stepped through its tick; thread 1 is registered and
// owns what a case gives it. Neither runs an OS thread: the cases read the queues.
class RegionExitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerGameThread(home_);
    registerGameThread(other_);
    source_.setCoords(0, 0, 0);
    testsupport::fillLayers(source_, 0, 63, 1);
    testsupport::createAllChunks(source_);
    setRegionOwner(source_.key(), 0);
    home_.regions[source_.key()] = &source_;
  }
  void TearDown() override {
    clearRegionOwners();
    world::RegionKey k;
    while (unreachedRegionQueue().try_dequeue(k)) {
    }
    EntityMoved m;
    while (entityMovedQueue().try_dequeue(m)) {
    }
  }

  uint64_t spawn(uint64_t id, uint8_t type, Vec3 p, Vec3 v = {}) {
    source_.pool<world::Position>().emplace(id, world::Position{p, p});
    source_.pool<world::Velocity>().emplace(id, world::Velocity{v});
    source_.pool<world::MoveState>().emplace(id, world::MoveState{});
    source_.pool<world::EntityType>().emplace(id, world::EntityType{type});
    return id;
  }
  void tick() { tickGameThread(home_, kGameTickDt); }
  std::vector<world::EntityTransfer> arrivals(GameThread& t) {
    std::vector<world::EntityTransfer> out;
    world::EntityTransfer x;
    while (t.entityTransfers.try_dequeue(x)) out.push_back(std::move(x));
    return out;
  }
  bool inSource(uint64_t id) const { return source_.pool<world::Position>().has(id); }

  GameThread home_, other_;
  world::Region source_;
  testsupport::LogCapture log_;
};

TEST_F(RegionExitsTest, TheBoxEndsJustBelow256) {
  setRegionOwner(regionKey(1, 0, 0), 1);
  const uint64_t out = spawn(1, 3, {256.0f, 64, 40});
  const uint64_t in = spawn(2, 3, {255.99998f, 64, 80});
  tick();
  EXPECT_FALSE(inSource(out));
  EXPECT_TRUE(inSource(in));
  const auto got = arrivals(other_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entityId, out);
  EXPECT_EQ(got[0].targetRegion, regionKey(1, 0, 0));
  EXPECT_EQ(got[0].farJump, 0);
  EXPECT_TRUE(home_.parkedTransfers.empty());
}

TEST_F(RegionExitsTest, AnUnownedNeighbourHoldsTheWalkerAtTheBorderEveryStep) {
  const uint64_t e = spawn(3, 3, {255.9f, 64, 128}, {6, 0, 0});
  for (int step = 0; step < 3; ++step) {
    source_.pool<world::Velocity>().get(e).v.x = 6;  // it keeps walking into the border
    tick();
    ASSERT_TRUE(inSource(e));
    const world::Position& p = source_.pool<world::Position>().get(e);
    EXPECT_EQ(p.pos.x, 255.99998f);
    EXPECT_EQ(source_.pool<world::Velocity>().get(e).v.x, 0.0f);
    EXPECT_EQ(source_.pool<world::MoveState>().get(e).hitWall, 1);
  }
  size_t refusals = 0;
  for (const auto& l : log_.lines()) refusals += l.rfind("xfer refused: e3 type 3 (0,0,0) -> (1,0,0) pos 256.", 0) == 0;
  EXPECT_EQ(refusals, 3u);
  EXPECT_TRUE(arrivals(other_).empty());
  EXPECT_TRUE(home_.parkedTransfers.empty());
}

// One step of an air-only region holding one entity, with its exits.
world::Region& stepAlone(world::Region& r, uint64_t id, Vec3 p, Vec3 v) {
  testsupport::createAllChunks(r);
  r.pool<world::Position>().emplace(id, world::Position{p, p});
  r.pool<world::Velocity>().emplace(id, world::Velocity{v});
  r.pool<world::MoveState>().emplace(id, world::MoveState{});
  stepRegionEntities(r, kServerMode, nullptr, 0, nullptr, kGameTickDt, MoveInput{});
  processRegionExits(r);
  return r;
}

TEST_F(RegionExitsTest, TheLayerLimitsHoldButAFarJumpIntoAValidLayerIsParked) {
  // Far up: layer 3 is valid, so the jump is taken and waits for an owner.
  const uint64_t jump = spawn(5, 3, {100, 3 * 256 + 10.0f, 100});
  tick();
  EXPECT_FALSE(inSource(jump));
  ASSERT_EQ(home_.parkedTransfers.size(), 1u);
  EXPECT_EQ(home_.parkedTransfers[0].entityId, jump);
  EXPECT_EQ(home_.parkedTransfers[0].targetRegion, regionKey(0, 3, 0));
  EXPECT_EQ(home_.parkedTransfers[0].farJump, 1);
  EXPECT_TRUE(log_.contains("xfer send failed: e5 -> pending"));
  world::RegionKey unreached = 0;
  ASSERT_TRUE(unreachedRegionQueue().try_dequeue(unreached));
  EXPECT_EQ(unreached, regionKey(0, 3, 0));
  EXPECT_TRUE(pendingTransfers().empty());  // moved on to the thread's parked list

  // Falling out of the bottom into an unowned neighbour: adjacent, so refused.
  world::Region low;
  low.setCoords(4, 0, 4);
  stepAlone(low, 6, {10, 0.2f, 10}, {0, -20, 0});
  ASSERT_TRUE(low.pool<world::Position>().has(6));
  EXPECT_EQ(low.pool<world::Position>().get(6).pos.y, 0.0f);
  EXPECT_TRUE(log_.contains("xfer refused: e6 type 0 (4,0,4) -> (4,-1,4) pos 10.000,"));

  // Out of the bottom layer: refused even as a far jump.
  world::Region deep;
  deep.setCoords(0, -2, 0);
  stepAlone(deep, 7, {10, -300, 10}, {});
  ASSERT_TRUE(deep.pool<world::Position>().has(7));
  EXPECT_EQ(deep.pool<world::Position>().get(7).pos.y, 0.0f);
  EXPECT_TRUE(log_.contains("xfer refused: e7 type 0 (0,-2,0) -> (0,-4,0)"));
}

// A boat crossing into another thread's region takes everyone aboard, the driver in seat
// 0 as well as the passenger in seat 1, and they still ride it on arrival.
TEST_F(RegionExitsTest, EveryRiderTravelsWithItsVehicle) {
  setRegionOwner(regionKey(1, 0, 0), 1);
  const uint64_t boat = spawn(10, world::kEntityBoat, {256.2f, 64.5f, 50});
  source_.pool<world::Orientation>().emplace(boat, world::Orientation{});
  const uint64_t driver = spawn(11, world::kEntityPlayer, {256.2f, 64.7f, 50});
  const uint64_t passenger = spawn(12, 3, {256.2f, 64.7f, 50});
  source_.pool<world::EntityName>().emplace(driver, world::EntityName{"skipper"});
  source_.pool<world::Riding>().emplace(boat, world::Riding{driver, 1, 0});
  source_.pool<world::Riding>().emplace(driver, world::Riding{boat, 0, 0});
  source_.pool<world::Riding>().emplace(passenger, world::Riding{boat, 0, 1});
  const uint64_t bystander = spawn(13, 3, {200, 64, 50});
  tick();
  EXPECT_FALSE(inSource(boat));
  EXPECT_FALSE(inSource(driver));
  EXPECT_FALSE(inSource(passenger));
  EXPECT_FALSE(source_.pool<world::Riding>().has(driver));
  EXPECT_TRUE(inSource(bystander));

  auto got = arrivals(other_);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].entityId, boat);  // the vehicle first, then its riders
  world::Region target;
  target.setCoords(1, 0, 0);
  testsupport::createAllChunks(target);
  for (auto& x : got) ASSERT_TRUE(world::acceptEntityTransfer(target, x));
  for (uint64_t rider : {driver, passenger}) {
    const world::Riding* r = target.pool<world::Riding>().find(rider);
    ASSERT_NE(r, nullptr) << rider;
    EXPECT_EQ(r->other, boat);
    EXPECT_EQ(r->isVehicle, 0);
  }
  EXPECT_EQ(target.pool<world::Riding>().get(driver).seat, 0);
  EXPECT_EQ(target.pool<world::Riding>().get(passenger).seat, 1);
  EXPECT_LT(target.pool<world::Position>().get(boat).pos.x, 1.0f);  // shifted into the new region

  // The driver is a player: one notice of its move.
  EntityMoved moved;
  ASSERT_TRUE(entityMovedQueue().try_dequeue(moved));
  EXPECT_EQ(moved.entity, driver);
  EXPECT_EQ(moved.target, regionKey(1, 0, 0));
  EXPECT_EQ(moved.flag, 1);
  EXPECT_FALSE(entityMovedQueue().try_dequeue(moved));
}

TEST_F(RegionExitsTest, ARefusedVehicleKeepsItsRidersSeatedOnIt) {
  const uint64_t boat = spawn(20, world::kEntityBoat, {255.9f, 64.5f, 90}, {9, 0, 0});
  source_.pool<world::Orientation>().emplace(boat, world::Orientation{});
  const uint64_t driver = spawn(21, world::kEntityPlayer, {255.9f, 64.7f, 90});
  source_.pool<world::Riding>().emplace(boat, world::Riding{driver, 1, 0});
  source_.pool<world::Riding>().emplace(driver, world::Riding{boat, 0, 0});
  tick();
  ASSERT_TRUE(inSource(boat));
  ASSERT_TRUE(inSource(driver));
  const Vec3 b = source_.pool<world::Position>().get(boat).pos;
  const Vec3 d = source_.pool<world::Position>().get(driver).pos;
  EXPECT_EQ(b.x, 255.99998f);
  EXPECT_NEAR(d.x, b.x + 0.1f, 1e-4);  // the driver's seat, on the boat where it stopped
}

TEST_F(RegionExitsTest, NoExitLeavesTheWorld) {
  // A flyer far beyond the world's edge is held at it and jumps to the last region on
  // its side, never to the one its truncated key would name.
  const uint64_t far = spawn(8, 1, {1e9f, 64, 40});
  source_.pool<world::FlightMode>().emplace(far, world::FlightMode{1});
  source_.pool<world::NoClip>().emplace(far, world::NoClip{1});
  tick();
  ASSERT_EQ(home_.parkedTransfers.size(), 1u);
  EXPECT_EQ(home_.parkedTransfers[0].targetRegion, regionKey(world::kMaxRegionCoord, 0, 0));
  EXPECT_EQ(home_.parkedTransfers[0].farJump, 1);
  world::RegionKey unreached = 0;
  ASSERT_TRUE(unreachedRegionQueue().try_dequeue(unreached));
  EXPECT_EQ(unreached, regionKey(world::kMaxRegionCoord, 0, 0));

  // At the last region a walker pressing on the edge stays, though the region its key
  // would wrap to has an owner.
  setRegionOwner(regionKey(world::kMinRegionCoord, 0, 0), 1);
  world::Region edge;
  edge.setCoords(world::kMaxRegionCoord, 0, 0);
  testsupport::fillLayers(edge, 0, 63, 1);
  stepAlone(edge, 9, {255.9f, 64, 40}, {6, 0, 0});
  ASSERT_TRUE(edge.pool<world::Position>().has(9));
  EXPECT_EQ(edge.pool<world::Position>().get(9).pos.x, 255.99998f);
  EXPECT_TRUE(arrivals(other_).empty());
  EXPECT_TRUE(pendingTransfers().empty());
}

}  // namespace
}  // namespace sim
