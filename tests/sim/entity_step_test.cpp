/*
 * Runs stepRegionEntities on one small hand-built region and checks what each step leaves in the
 * component pools. StepWorld builds the region, spawn fills the pools for one entity, step
 * advances by kDt, and the short accessors read the results back. Server and client mode share the
 * movement but differ in what follows from it: damage, crowd reports and the ground in absent
 * chunks. Item sleep also depends on rebalance and checkStableItems, called between steps. Taking
 * away an entity's Velocity keeps it out of later steps.
 */
#include "sim/entity_step.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/boats.h"
#include "sim/item_sleep.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flat_world.h"
#include "tests/support/log_capture.h"
#include "world/region.h"
#include "world/wind_field.h"

namespace sim {
namespace {

using core::Vec3;
// Thirty steps make one second, so the step counts below can be read as times: 90 steps are 3 s.
constexpr float kDt = 1.0f / 30.0f;

// A generated-looking region: stone up to y 63, every chunk present. ry selects the layer.
class StepWorld : public ::testing::Test {
 protected:
  // Heights inside a region are local and a layer is 256 blocks high, so ry 4 starts at world y
  // 1024. Only layer 0 gets ground. All chunks are created because the server treats an absent one
  // as solid, which would hold up entities that are meant to fall.
  explicit StepWorld(int ry = 0) {
    r = map.create(0, ry, 0);
    if (ry == 0) testsupport::fillLayers(*r, 0, 63, 1);
    testsupport::createAllChunks(*r);
  }

  // Position and previous position start equal, so tests that watch prevPos mark it first. Items
  // and boats get no Health, which leaves health() nothing to read for them.
  uint64_t spawn(uint64_t id, uint8_t type, Vec3 p, int8_t health = 30) {
    r->pool<world::Position>().emplace(id, world::Position{p, p});
    r->pool<world::Velocity>().emplace(id, world::Velocity{});
    r->pool<world::MoveState>().emplace(id, world::MoveState{});
    r->pool<world::EntityType>().emplace(id, world::EntityType{type});
    if (type != world::kEntityItem && type != world::kEntityBoat)
      r->pool<world::Health>().emplace(id, world::Health{health});
    return id;
  }
  uint64_t dropItem(uint64_t id, Vec3 p) {
    r->pool<world::DroppedItem>().emplace(id, world::DroppedItem{1, 1, 0, 0.0f, 600.0f, 0, 0});
    return spawn(id, world::kEntityItem, p);
  }

  // Only client steps are given the map; server steps get null and work on the region alone. With
  // the defaults nobody is steered and there is no wind.
  void step(uint8_t mode, uint64_t steered = 0, MoveInput in = {}, const world::WindField* wind = nullptr) {
    stepRegionEntities(*r, mode, mode == kClientMode ? &map : nullptr, steered, wind, kDt, in);
  }

  Vec3& pos(uint64_t id) { return r->pool<world::Position>().get(id).pos; }
  Vec3& vel(uint64_t id) { return r->pool<world::Velocity>().get(id).v; }
  world::MoveState& state(uint64_t id) { return r->pool<world::MoveState>().get(id); }
  int health(uint64_t id) { return r->pool<world::Health>().get(id).points; }

  world::RegionMap map;
  world::Region* r;
};

// --- The scripted scene ---

class Scene : public StepWorld, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(Scene, WalkerStepsUpIsStoppedJumpsAndFalls) {
  const uint8_t mode = GetParam();
  r->setBlock(14, 64, 10, 120);  // a bottom slab
  r->setBlock(20, 64, 10, 1);    // a wall two blocks high
  r->setBlock(20, 65, 10, 1);
  const uint64_t p = spawn(1, world::kEntityPlayer, {10.5f, 64.0001f, 10.5f});

  MoveInput walk;
  walk.dirX = 1;
  // The box reaches 0.3 to each side, so it overlaps the slab in cell 14 from x 13.7 to 15.3. The
  // window tested in the loop lies just inside that range.
  bool onSlab = false;
  for (int i = 0; i < 90; ++i) {
    step(mode, p, walk);
    const Vec3 at = pos(p);
    if (at.x > 13.8f && at.x < 15.2f && std::fabs(at.y - 64.5001f) < 1e-4f) onSlab = true;
    EXPECT_LT(at.y, 64.6f);  // stepped up, never jumped
  }
  EXPECT_TRUE(onSlab);
  // The wall's face is at x 20; half a width of 0.3 and a gap of 0.0001 leave the centre at
  // 19.6999.
  EXPECT_FLOAT_EQ(pos(p).x, 20 - 0.3f - 0.0001f);
  EXPECT_FLOAT_EQ(pos(p).y, 64.0001f);
  EXPECT_EQ(state(p).hitWall, 1);
  EXPECT_EQ(state(p).onGround, 1);
  EXPECT_EQ(health(p), 30);  // stepping down off the slab is no fall

  // One step with ascend set starts the jump, and the 40 steps after it carry no input, time
  // enough to land. A jump stays within the four blocks that cost nothing, so health is unchanged
  // on the server too.
  MoveInput jump;
  jump.ascend = 1;
  step(mode, p, jump);
  EXPECT_EQ(vel(p).y, 7.9072123f);
  EXPECT_EQ(state(p).coyoteTimer, 0.0f);
  for (int i = 0; i < 40; ++i) step(mode, p);
  EXPECT_FLOAT_EQ(pos(p).y, 64.0001f);
  EXPECT_EQ(health(p), 30);

  // A real fall of about eight blocks: the server takes ceil(fallen - 4) points.
  pos(p) = {40.5f, 72.0f, 40.5f};
  // The entity is moved by hand, so its old speed and ground flag are cleared. With onGround still
  // 1 the loop below would not run at all.
  vel(p) = {};
  state(p).onGround = 0;
  float fallen = 0;
  while (!state(p).onGround) {
    // Read before the step, because the landing step resets fallDistance to 0. The last value read
    // is the one the damage is worked out from: 7.9 would give ceil(3.9) = 4 points and leave 26
    // of 30.
    fallen = state(p).fallDistance;
    step(mode, p);
  }
  // Above 5 blocks the damage is at least two points, so the server's result cannot be mistaken
  // for an untouched 30.
  ASSERT_GT(fallen, 5.0f);
  const int expected = mode == kServerMode ? 30 - static_cast<int>(std::ceil(fallen - 4)) : 30;
  EXPECT_EQ(health(p), expected);
  EXPECT_EQ(state(p).fallDistance, 0);
}

INSTANTIATE_TEST_SUITE_P(BothModes, Scene, ::testing::Values(kServerMode, kClientMode));

// Beyond 4 blocks a fall costs ceil(fallen - 4): 4.01 costs 1 point, the cow's 6.5 costs 3, and 40
// would cost 36 but health stops at 0. The cow loses points without being listed in hurtPlayers.
// Flight, water and type 9 cancel the damage, and the client step leaves health alone.
TEST_F(StepWorld, FallDamageAtTheLanding) {
  struct Case {
    const char* what;
    uint8_t mode, type;
    float fallen;
    bool flying, water;
    int8_t health;
    int expectHealth;
    bool hurtListed, died;
  } cases[] = {
      {"4.0 blocks", kServerMode, 1, 4.0f, false, false, 30, 30, false, false},
      {"4.01 blocks", kServerMode, 1, 4.01f, false, false, 30, 29, true, false},
      {"4.01 on the client", kClientMode, 1, 4.01f, false, false, 30, 30, false, false},
      {"flying", kServerMode, 1, 9.0f, true, false, 30, 30, false, false},
      {"into water", kServerMode, 1, 9.0f, false, true, 30, 30, false, false},
      {"type 9", kServerMode, 9, 9.0f, false, false, 30, 30, false, false},
      {"a cow", kServerMode, 3, 6.5f, false, false, 30, 27, false, false},
      {"to death", kServerMode, 1, 40.0f, false, false, 5, 0, true, true},
  };
  uint64_t id = 100;
  for (const auto& c : cases) {
    // A new id per case means that entries left in the lists by earlier cases cannot match, and 4
    // blocks between the spots keep the entities from touching.
    ++id;
    const float x = 10.5f + static_cast<float>(id - 100) * 4;
    if (c.water) r->setBlock(static_cast<int>(x), 64, 10, 5);
    spawn(id, c.type, {x, 64.03f, 10.5f}, c.health);  // just above the ground, about to land
    // One step at 1 block per second covers 0.033, just enough to reach the ground from 64.03. The
    // fall distance is written in directly, so no case needs a real fall.
    vel(id) = {0, -1, 0};
    state(id).fallDistance = c.fallen;
    if (c.flying) r->pool<world::FlightMode>().emplace(id, world::FlightMode{1});
    step(c.mode);
    if (!c.flying) {
      EXPECT_EQ(state(id).onGround, 1) << c.what;
    }
    EXPECT_EQ(health(id), c.expectHealth) << c.what;
    const auto& hurt = r->hurtPlayers;
    EXPECT_EQ(std::find(hurt.begin(), hurt.end(), id) != hurt.end(), c.hurtListed) << c.what;
    const auto& dead = fellToDeath();
    EXPECT_EQ(std::find(dead.begin(), dead.end(), id) != dead.end(), c.died) << c.what;
    r->pool<world::Velocity>().remove(id);  // out of the following steps
  }
}

// The 20 items lie in four rows of five, 2 blocks apart, so they settle without touching. The
// walker starts away from them and keeps moving along +z, which shows that steps still do work
// once the items sleep. It is not counted in poolGroup.
TEST_F(StepWorld, DroppedItemsFallSleepAndWake) {
  for (uint64_t k = 0; k < 20; ++k)
    dropItem(10 + k, {60.5f + 2.0f * static_cast<float>(k % 5), 70.0f, 60.5f + 2.0f * static_cast<float>(k / 5)});
  const uint64_t walker = spawn(1, world::kEntityPlayer, {80.5f, 64.0001f, 80.5f});

  // The server's order: rebalance and check between entity steps.
  MoveInput north;
  north.dirZ = 1;
  auto serverTick = [&] {
    r->poolGroup.rebalance(*r);
    checkStableItems(*r);
    step(kServerMode, walker, north);
  };
  int steps = 0;
  // awakeCount must be above zero right after the drops, or nothing would be stepped. The cap of
  // 200 ends a run in which the items do not settle, and the assert after the loop tells the two
  // endings apart.
  while (r->poolGroup.awakeCount > 0 && steps < 200) {
    serverTick();
    ++steps;
  }
  ASSERT_LT(steps, 200);
  EXPECT_EQ(r->poolGroup.size, 20u);
  for (uint64_t k = 0; k < 20; ++k) {
    const uint64_t id = 10 + k;
    EXPECT_FLOAT_EQ(pos(id).y, 64.0001f) << id;
    EXPECT_EQ(r->pool<world::DroppedItem>().get(id).stable, 1);
    EXPECT_EQ(vel(id), Vec3{});
  }

  // Asleep and behind the awake part: not visited at all, so a marked previous position
  // stays as it is, while the walker still moves.
  for (uint64_t k = 0; k < 20; ++k) r->pool<world::Position>().get(10 + k).prevPos.x = -1;
  const float walkerZ = pos(walker).z;
  step(kServerMode, walker, north);
  for (uint64_t k = 0; k < 20; ++k) EXPECT_EQ(r->pool<world::Position>().get(10 + k).prevPos.x, -1);
  EXPECT_GT(pos(walker).z, walkerZ);

  // A new item dropped onto a sleeper touches it and wakes it.
  const uint64_t touched = 10;
  // Placed 0.1 beside the sleeper at resting height, so that the two overlap in the very next
  // step.
  dropItem(99, {pos(touched).x + 0.1f, 64.0001f, pos(touched).z});
  step(kServerMode);
  EXPECT_EQ(r->pool<world::DroppedItem>().get(touched).stable, 0);
  EXPECT_EQ(r->pool<world::DroppedItem>().get(touched).restSteps, 0);
  // The step only clears the sleeper's flags; the next rebalance brings it back into the awake
  // part. The count of 2 is the woken item and the new one.
  r->poolGroup.rebalance(*r);
  EXPECT_EQ(r->poolGroup.awakeCount, 2u);
  step(kServerMode);
  EXPECT_NE(r->pool<world::Position>().get(touched).prevPos.x, -1);  // visited again
}

// The boat starts above a 10 by 10 pool with water from y 60 to 63 and gets 10 s to come to rest.
// The test adds no BoatState itself, so stepping the boat has to provide it.
TEST_F(StepWorld, BoatSettlesAtItsWaterline) {
  for (int x = 30; x < 40; ++x)
    for (int z = 30; z < 40; ++z)
      for (int y = 60; y <= 63; ++y) r->setBlock(x, y, z, 5);
  const uint64_t boat = spawn(7, world::kEntityBoat, {35, 64.5f, 35});
  r->pool<world::Orientation>().emplace(boat, world::Orientation{});
  for (int i = 0; i < 300; ++i) step(kServerMode);
  // A full water cell at y 63 is filled to 8/9 of its height, so the surface is at 63.889 and the
  // boat's origin rests kBoatWaterline below it.
  const float surface = 63 + 8.0f / 9.0f;
  EXPECT_NEAR(pos(boat).y, surface - kBoatWaterline, 2e-3);
  EXPECT_EQ(r->pool<world::BoatState>().get(boat).sailMode, 1);
  EXPECT_NEAR(vel(boat).y, 0, 1e-3);
}

class SkyWorld : public StepWorld {
 protected:
  SkyWorld() : StepWorld(4) {  // world y 1024..1279: the lower sky realm
    wind.width = 2;
    wind.height = 2;
    wind.originX = -2;
    wind.originZ = -2;
    // Two numbers are pushed for each of the 2 by 2 cells, the same pair each time, so no cell
    // differs from its neighbours.
    for (int i = 0; i < 4; ++i) {
      wind.cells.push_back(12);
      wind.cells.push_back(0);
    }
  }
  world::WindField wind;
};

// Positions are local to the region but sampleWind takes a world height, hence 1024 + 80. The
// distance check asks for only 3 s of travel at wind speed out of 10 s, which leaves the boat time
// to gather way.
TEST_F(SkyWorld, AirshipDriftsWithTheWind) {
  const uint64_t boat = spawn(7, world::kEntityBoat, {100, 80, 100});
  r->pool<world::Orientation>().emplace(boat, world::Orientation{});
  for (int i = 0; i < 300; ++i) step(kClientMode, 0, {}, &wind);
  const world::Wind w = world::sampleWind(wind, 100, 1024 + 80, 100);
  EXPECT_NEAR(vel(boat).x, w.x, 0.01f);
  EXPECT_NEAR(vel(boat).z, w.z, 0.01f);
  EXPECT_GT(pos(boat).x, 100 + 3 * w.x);
  EXPECT_EQ(r->pool<world::BoatState>().get(boat).sailMode, 3);

  // Without a wind grid the boat stays where it hovers.
  const uint64_t calm = spawn(8, world::kEntityBoat, {150, 80, 150});
  for (int i = 0; i < 60; ++i) step(kClientMode);
  EXPECT_NEAR(pos(calm).x, 150, 1e-4);
}

// The same start is stepped with and without wind and the ends are subtracted, so whatever else
// the step does cancels out and only the push of w.x * kDt remains. Local y 300 is world y 1324,
// above the layer's last block at 1279.
TEST_F(SkyWorld, WindPushesOnlyTheSteeredEntityInTheOpen) {
  struct Case {
    const char* what;
    float y;
    bool flying, pushed;
  } cases[] = {{"open air", 80, false, true}, {"flying", 80, true, false}, {"above 1279", 300, false, false}};  // past the layer's top
  uint64_t next = 500;
  for (const auto& c : cases) {
    // The same entity stepped once without and once with the wind grid.
    Vec3 ends[2];
    for (int withWind = 0; withWind < 2; ++withWind) {
      world::Region& reg = *r;
      const uint64_t id = next++;
      spawn(id, world::kEntityPlayer, {50, c.y, 50});
      if (c.flying) reg.pool<world::FlightMode>().emplace(id, world::FlightMode{1});
      MoveInput in;
      in.windFactor = 1;
      stepRegionEntities(reg, kClientMode, &map, id, withWind ? &wind : nullptr, kDt, in);
      ends[withWind] = pos(id);
      // Taken out so that the next entity, which may start at the same spot, is stepped alone.
      reg.pool<world::Velocity>().remove(id);
      reg.pool<world::Position>().remove(id);
    }
    const world::Wind w = world::sampleWind(wind, 50, 1024 + c.y, 50);
    const float dx = ends[1].x - ends[0].x;
    EXPECT_NEAR(dx, c.pushed ? w.x * kDt : 0.0f, 1e-4) << c.what;
  }
}

// An unloaded chunk under the feet: the server stands on it as on stone, the client's
// prediction falls into it.
TEST_F(StepWorld, AbsentGroundHoldsOnTheServerOnly) {
  r->chunks[world::chunkSlot(3, 3, 3)].reset();  // x, z 48..63, y 48..63
  const uint64_t a = spawn(1, world::kEntityPlayer, {55.5f, 64.0001f, 55.5f});
  for (int i = 0; i < 20; ++i) step(kServerMode);
  EXPECT_FLOAT_EQ(pos(a).y, 64.0001f);
  EXPECT_EQ(state(a).onGround, 1);
  // The same entity goes on from where the server held it. Twenty client steps drop it more than 4
  // blocks but not through all 16 of the absent chunk, so it is still in the air.
  for (int i = 0; i < 20; ++i) step(kClientMode);
  EXPECT_LT(pos(a).y, 60.0f);
  EXPECT_EQ(state(a).onGround, 0);
}

// --- Single rules of the step ---

TEST_F(StepWorld, CrowdsAreReportedOnTheServer) {
  // All 70 stand within 0.2 of one point while their boxes are 0.6 wide, so each overlaps all the
  // others. Sixteen ticks give an entity about two turns at being counted.
  for (uint64_t k = 0; k < 70; ++k) {
    const float a = static_cast<float>(k) * 0.9f;
    spawn(1 + k, world::kEntityPlayer, {40 + 0.2f * std::cos(a), 64.0001f, 40 + 0.2f * std::sin(a)});
  }
  size_t reported = 0;
  for (int t = 0; t < 16; ++t) {
    step(kServerMode);
    reported += crowdedEntities().size();
  }
  EXPECT_GT(reported, 0u);  // each entity is counted one tick in eight on average
  for (int t = 0; t < 16; ++t) {
    step(kClientMode);
    EXPECT_TRUE(crowdedEntities().empty());
  }
}

// Neither entity has Velocity, so there is nothing to move, yet the tick must advance and the
// rider must be placed. Entity 2 starts at the default position and ends 0.225 above entity 1,
// which is at y 70.
TEST_F(StepWorld, EmptyPoolStillTicksAndSeatsRiders) {
  r->pool<world::Position>().emplace(1, world::Position{{10, 70, 10}, {}});
  r->pool<world::Position>().emplace(2, world::Position{});
  r->pool<world::Riding>().emplace(2, world::Riding{1, 0, 0});
  const uint64_t before = r->tick;
  step(kServerMode);
  EXPECT_EQ(r->tick, before + 1);
  EXPECT_FLOAT_EQ(r->pool<world::Position>().get(2).pos.y, 70.22500001f);
}

TEST_F(StepWorld, InputGoesOnlyToTheSteeredEntity) {
  spawn(1, world::kEntityPlayer, {10.5f, 64.0001f, 10.5f});
  spawn(2, world::kEntityPlayer, {20.5f, 64.0001f, 20.5f});
  MoveInput in;
  in.dirX = 1;
  for (int i = 0; i < 10; ++i) step(kServerMode, 1, in);
  EXPECT_GT(pos(1).x, 11.5f);
  EXPECT_EQ(pos(2).x, 20.5f);
}

// Wandering needs an entry in nearbyPlayers, and a default one is enough. The cow then settles at
// 0.34 * 4.7222 = 1.6055 blocks per second along +x and must not drift in z.
TEST_F(StepWorld, MobsWanderOnlyWithPlayersNearby) {
  const uint64_t cow = spawn(3, world::kEntityCow, {30.5f, 64.0001f, 30.5f});
  r->pool<world::Wander>().emplace(cow, world::Wander{0, 0, 0, 1});
  for (int i = 0; i < 10; ++i) step(kServerMode);
  EXPECT_EQ(pos(cow).x, 30.5f);
  r->nearbyPlayers.push_back(world::NearbyPlayer{});
  for (int i = 0; i < 60; ++i) step(kServerMode);
  EXPECT_NEAR(vel(cow).x, 0.34f * 4.7222f, 1e-3);
  EXPECT_NEAR(pos(cow).z, 30.5f, 1e-5);
}

// UpdateTiming marks an entity whose movement comes from server updates. This one hangs in mid-air
// with a marked prevPos, so both gravity and a mere visit by the client step would show.
TEST_F(StepWorld, DrivenByServerUpdatesMeansUntouched) {
  const uint64_t e = spawn(4, world::kEntityPlayer, {10, 70, 10});
  r->pool<world::Position>().get(e).prevPos = {1, 2, 3};
  r->pool<world::UpdateTiming>().emplace(e, world::UpdateTiming{});
  step(kClientMode);
  EXPECT_EQ(pos(e), (Vec3{10, 70, 10}));
  EXPECT_EQ(r->pool<world::Position>().get(e).prevPos, (Vec3{1, 2, 3}));
}

// Starts high enough not to land. Four steps leave the velocity alone; the two factors after that
// both refer to the launch speed of 10, giving 9.268 and then 7.5. With the last two steps that
// makes 4 + 1 + 1 + 2 = 8, when mode turns to 1.
TEST_F(StepWorld, LaunchedEntitiesTumble) {
  const uint64_t e = spawn(5, world::kEntityPlayer, {100, 150, 100});
  vel(e) = {10, 2, 0};
  r->pool<world::KnockState>().emplace(e, world::KnockState{0, 0, 0});
  for (int k = 0; k < 4; ++k) {
    step(kServerMode);
    EXPECT_EQ(vel(e).x, 10) << k;  // no gravity, no input, unchanged
    EXPECT_EQ(vel(e).y, 2) << k;
  }
  step(kServerMode);  // ticks 4
  EXPECT_NEAR(vel(e).x, 10 * 0.92677670f, 1e-4);
  step(kServerMode);  // ticks 5
  EXPECT_NEAR(vel(e).x, 10 * 0.75f, 1e-4);
  for (int k = 0; k < 2; ++k) step(kServerMode);
  EXPECT_EQ(r->pool<world::KnockState>().get(e).mode, 1);  // 8 ticks in the air
}

// KnockState leaves the velocity alone in its first ticks, so 600 reaches the limit unchanged. The
// limit of 555.55554 blocks per second is 2000 km/h, and the log rounds it to 556. The line still
// names x 10, although even the clamped speed covers 18.5 blocks in a step, so it describes the
// place before the move.
TEST_F(StepWorld, VelocityCeiling) {
  testsupport::FakeClock clock;
  testsupport::LogCapture log;
  clock.advanceNs(10'000'000'000);
  const uint64_t fast = spawn(6, world::kEntityPlayer, {10, 200, 10});
  r->pool<world::KnockState>().emplace(fast, world::KnockState{0, 0, 0});
  vel(fast) = {600, 0, 0};
  step(kServerMode);
  EXPECT_FLOAT_EQ(vel(fast).x, 555.55554f);
  EXPECT_TRUE(log.contains(
      "velocity ceiling: - e6 type 1 at 10,200,10 -- 600 b/s (2160 km/h) clamped to 556 (+0 suppressed)"));

  const uint64_t broken = spawn(7, world::kEntityPlayer, {20, 200, 20});
  r->pool<world::KnockState>().emplace(broken, world::KnockState{0, 0, 0});
  // One NaN component zeroes the whole velocity, the valid z of 1 included, and the speed is
  // logged as inf. The entity clamped earlier is not counted again, which is why the later line
  // says +1 and no more.
  vel(broken) = {std::nanf(""), 0, 1};
  log.clear();
  step(kServerMode);
  EXPECT_EQ(vel(broken), Vec3{});
  EXPECT_TRUE(log.lines().empty());  // within 5 s of the last line: counted, not logged

  clock.advanceNs(5'000'000'000);
  vel(broken) = {0, std::nanf(""), 0};
  step(kServerMode);
  EXPECT_TRUE(log.contains("velocity ceiling: - e7 type 1 at 20,200,20 -- inf b/s (inf km/h) clamped to 556 (+1 suppressed)"));
}

// At y 40 there is stone all around, so a collision would stop the entity or set a flag, and
// gravity would change y.
TEST_F(StepWorld, NoClipFlightPassesThroughBlocks) {
  const uint64_t e = spawn(8, world::kEntityPlayer, {10.5f, 40, 10.5f});  // inside the stone
  r->pool<world::FlightMode>().emplace(e, world::FlightMode{1});
  r->pool<world::NoClip>().emplace(e, world::NoClip{1});
  MoveInput in;
  in.dirX = 1;
  for (int i = 0; i < 30; ++i) step(kServerMode, e, in);
  EXPECT_GT(pos(e).x, 15);
  EXPECT_EQ(pos(e).y, 40);
  EXPECT_EQ(state(e).onGround, 0);
  EXPECT_EQ(state(e).hitWall, 0);
}

// The push loses 20 per second: 6 becomes 5.333 after one step and runs out after 0.3 s, or nine
// steps. Eleven steps are run in all, and by then the component itself must be gone, not merely
// zero.
TEST_F(StepWorld, ImpulseDecaysAndIsRemoved) {
  const uint64_t e = spawn(9, world::kEntityPlayer, {50.5f, 64.0001f, 50.5f});
  r->pool<world::Impulse>().emplace(e, world::Impulse{{6, 0, 0}});
  step(kServerMode);
  // The push moved the entity but did not stay in its velocity.
  EXPECT_GT(pos(e).x, 50.5f + 0.15f);
  EXPECT_NEAR(r->pool<world::Impulse>().get(e).push.x, 6 - 20 * kDt, 1e-4);
  for (int i = 0; i < 10; ++i) step(kServerMode);
  EXPECT_FALSE(r->pool<world::Impulse>().has(e));
}

}  // namespace
}  // namespace sim
