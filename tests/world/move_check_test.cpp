#include "world/move_check.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/flat_world.h"
#include "world/region.h"

namespace world {
namespace {

using core::Vec3;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStart = 1'000'000 * kMs;

// A server region with stone up to y 63 and a player standing on it.
class MoveCheck : public ::testing::Test {
 protected:
  MoveCheck() {
    r = map.create(0, 0, 0);
    r->serverOwned = 1;
    testsupport::fillLayers(*r, 0, 63, 1);
    testsupport::createAllChunks(*r);
    spawn(1, {10.5f, 64, 10.5f});
  }
  void spawn(uint64_t id, Vec3 p) {
    r->pool<Position>().emplace(id, Position{p, p});
    r->pool<Velocity>().emplace(id, Velocity{});
    r->pool<MoveState>().emplace(id, MoveState{});
    r->pool<Orientation>().emplace(id, makeOrientation(0, 0));
    r->pool<EntityType>().emplace(id, EntityType{kEntityPlayer});
  }
  PlayerState at(Vec3 p) {
    PlayerState s;
    s.regionKey = r->key();
    s.position = p;
    return s;
  }
  bool report(Vec3 p, int64_t now, uint64_t id = 1) {
    verdict = MoveVerdict{};
    return applyPlayerState(*r, id, at(p), now, verdict, 0, 0, 0);
  }
  Vec3 pos(uint64_t id = 1) { return r->pool<Position>().get(id).pos; }
  PlayerRecord& record(uint64_t id = 1) { return r->pool<PlayerRecord>().get(id); }

  RegionMap map;
  Region* r;
  MoveVerdict verdict;
};

TEST_F(MoveCheck, BurstAfterAQuietSecondPasses37Reports) {
  const Vec3 p = pos();
  for (int i = 1; i <= 37; ++i) ASSERT_TRUE(report(p, kStart)) << i;
  EXPECT_FALSE(report(p, kStart));
  EXPECT_EQ(verdict.code, kMoveTooFast);
  EXPECT_EQ(record().violations, 1u);
  // The refused report cost nothing: a little later one more passes.
  EXPECT_TRUE(report(p, kStart + 32 * kMs));
}

TEST_F(MoveCheck, ReportsHeldBackBySilenceMaySpendItButASteadyCheatDoesNot) {
  // Walking at 30 Hz, then a 20 s outage after which the queued 600 reports arrive at
  // once: each was made in its own tick, none is too fast.
  Vec3 p = pos();
  int64_t now = kStart;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(report(p, now += 33 * kMs)) << i;
  now += 20000 * kMs;
  // They come in over a second, twenty to a datagram.
  for (int i = 0; i < 600; ++i) {
    p.x += (i / 60) % 2 ? -0.1f : 0.1f;
    if (i % 20 == 19) now += 33 * kMs;
    ASSERT_TRUE(report(p, now)) << i << " " << int(verdict.code);
  }
  // Just as many again at once have no silence to spend.
  int refused = 0;
  for (int i = 0; i < 120; ++i) refused += !report(p, now);
  EXPECT_GT(refused, 20);
  EXPECT_EQ(verdict.code, kMoveTooFast);
  // Reports at 60 Hz with no silence between them are caught within two seconds.
  bool caught = false;
  for (int i = 0; i < 120 && !caught; ++i) caught = !report(p, now += 16 * kMs) && verdict.code == kMoveTooFast;
  EXPECT_TRUE(caught);
}

TEST_F(MoveCheck, FortyReportsASecondForOneSecondPass) {
  const Vec3 p = pos();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(report(p, kStart + i * 25 * kMs)) << i;
  // 40 x 31.67 ms spent in 975 ms: the stored second still holds 0.71 s.
  EXPECT_NEAR(verdict.slack, 0.7083f, 1e-3);
}

TEST_F(MoveCheck, WalkingPassesForeverASingleBurstOnce) {
  Vec3 p = pos();
  int64_t now = kStart;
  for (int i = 0; i < 300; ++i) {
    p.x += (i / 60) % 2 ? -0.5f : 0.5f;
    now += 34 * kMs;
    ASSERT_TRUE(report(p, now)) << i;
  }
  // From rest: one move of 3.2 blocks passes, the next fails on the horizontal budget.
  now += 2000 * kMs;
  for (int i = 0; i < 10; ++i) report(p, now += 34 * kMs);  // pay the walk back
  p.x += 3.2f;
  EXPECT_TRUE(report(p, now += 34 * kMs));
  p.x -= 3.2f;
  EXPECT_FALSE(report(p, now += 34 * kMs));
  EXPECT_EQ(verdict.code, kMoveTooFar);
  EXPECT_NEAR(verdict.measured, 3.2f, 1e-4);
  EXPECT_EQ(verdict.lastAccepted, pos());  // still where the burst put it
  EXPECT_GT(verdict.ratio, 1.0f);
}

TEST_F(MoveCheck, FallBudget) {
  struct Case {
    float first, second;
    bool firstPasses, secondPasses;
  } cases[] = {
      {18, 0, true, true},
      {20, 0, false, true},
      {12, 12, true, false},  // 19 - (12 - 4) = 11 left for the second
  };
  uint64_t id = 10;
  for (const Case& c : cases) {
    spawn(++id, {30.5f, 120, 30.5f});
    int64_t now = kStart;
    Vec3 p = pos(id);
    p.y -= c.first;
    EXPECT_EQ(report(p, now, id), c.firstPasses) << c.first;
    if (!c.firstPasses) {
      EXPECT_EQ(verdict.code, kMoveDroppedTooFar);
      EXPECT_FLOAT_EQ(verdict.measured, c.first);
      EXPECT_FLOAT_EQ(verdict.limit, 19.0f);
      continue;
    }
    p.y -= c.second;
    EXPECT_EQ(report(p, now + 34 * kMs, id), c.secondPasses);
    if (!c.secondPasses) {
      EXPECT_EQ(verdict.code, kMoveDroppedTooFar);
      EXPECT_FLOAT_EQ(verdict.limit, 11.0f);
    }
  }
}

TEST_F(MoveCheck, FlyingIsNeitherLimitedNorTested) {
  r->pool<FlightMode>().emplace(1, FlightMode{1});
  Vec3 p = pos();
  for (int i = 0; i < 100; ++i) {
    p.y += 30;  // far beyond every budget, into and through stone
    ASSERT_TRUE(report({p.x, std::fmod(p.y, 200.0f), p.z}, kStart));
  }
  EXPECT_EQ(record().violations, 0u);
}

TEST_F(MoveCheck, MoveIntoOrThroughAWallIsRefusedOnTheServer) {
  for (int y = 64; y <= 66; ++y) r->setBlock(12, y, 10, 1);  // a wall one block thick
  int64_t now = kStart;
  EXPECT_FALSE(report({12.5f, 64, 10.5f}, now += 34 * kMs));  // into it
  EXPECT_EQ(verdict.code, kMoveBlocked);
  EXPECT_FALSE(report({13.7f, 64, 10.5f}, now += 34 * kMs));  // through it to open ground
  EXPECT_EQ(verdict.code, kMoveBlocked);
  EXPECT_EQ(pos(), (Vec3{10.5f, 64, 10.5f}));
  EXPECT_EQ(record().violations, 2u);

  // Walking up to the wall, and over a slab on the way, is not refused.
  r->setBlock(11, 64, 10, 120);  // a bottom slab just before the wall
  EXPECT_TRUE(report({11.5f, 64.5f, 10.5f}, now += 34 * kMs));
  EXPECT_TRUE(report({11.69f, 64.5f, 10.5f}, now += 34 * kMs));

  // NoClip passes through.
  r->pool<NoClip>().emplace(1, NoClip{1});
  EXPECT_TRUE(report({12.5f, 64.5f, 10.5f}, now += 34 * kMs));
}

TEST_F(MoveCheck, BoxAlreadyInsideBlocksMayMoveTwoBlocksFromWhereItStuck) {
  spawn(2, {40.5f, 62, 40.5f});  // inside the ground
  int64_t now = kStart;
  EXPECT_TRUE(report({41.5f, 62, 40.5f}, now += 34 * kMs, 2));
  EXPECT_EQ(record(2).stuck, 1);
  EXPECT_EQ(record(2).stuckStart, (Vec3{40.5f, 62, 40.5f}));
  EXPECT_TRUE(report({42.4f, 62, 40.5f}, now += 34 * kMs, 2));
  EXPECT_FALSE(report({43.0f, 62, 40.5f}, now += 34 * kMs, 2));
  EXPECT_EQ(verdict.code, kMoveBlocked);
  EXPECT_TRUE(report({42.4f, 64, 40.5f}, now += 34 * kMs, 2));  // out on top
  EXPECT_EQ(record(2).stuck, 0);
}

TEST_F(MoveCheck, OrientationVelocityAndNonFiniteReports) {
  PlayerState s = at({10.5f, 64, 11});
  s.mask |= kStateAngles;
  s.yaw = 1.0f;  // a small turn: stored, not noted
  s.velocity = {NAN, 0, 0};
  EXPECT_TRUE(applyPlayerState(*r, 1, s, kStart, verdict, 0, 0, 0));
  EXPECT_EQ(r->pool<Orientation>().get(1).yaw, 1.0f);
  EXPECT_TRUE(r->changedEntities.empty());
  EXPECT_TRUE(std::isfinite(r->pool<Velocity>().get(1).v.x));  // a bad velocity is ignored

  s.yaw = 90;
  s.velocity = {1, 2, 3};
  s.position = {NAN, 64, 11};
  verdict = {};
  EXPECT_FALSE(applyPlayerState(*r, 1, s, kStart + 34 * kMs, verdict, 0, 0, 0));
  EXPECT_EQ(verdict.code, kMoveNotFinite);
  EXPECT_EQ(r->pool<Orientation>().get(1).yaw, 90.0f);  // earlier steps stay applied
  EXPECT_EQ(r->changedEntities, std::vector<uint64_t>{1});
  EXPECT_EQ(r->pool<Velocity>().get(1).v, Vec3{});  // later ones are not
}

TEST_F(MoveCheck, PositionsFromANeighbourRegionAreConverted) {
  PlayerState s = at({266.5f, 64, 10.5f});
  s.regionKey = regionKey(-1, 0, 0);
  EXPECT_TRUE(applyPlayerState(*r, 1, s, kStart, verdict, 0, 0, 0));
  EXPECT_FLOAT_EQ(pos().x, 10.5f);
}

// A boat driven by player 1 with a passenger 3.
class Driving : public MoveCheck {
 protected:
  Driving() {
    spawn(2, {20.5f, 64, 20.5f});
    r->pool<EntityType>().get(2).type = kEntityBoat;
    r->pool<BoatState>().emplace(2, BoatState{0, 1, 0, 1.0f});
    r->pool<Riding>().emplace(2, Riding{1, 1, 0});
    r->pool<Riding>().emplace(1, Riding{2, 0, 0});
    spawn(3, {20.5f, 64, 20.5f});
    r->pool<Riding>().emplace(3, Riding{2, 0, 1});
  }
  PlayerState drive(Vec3 boat) {
    PlayerState s = at(pos(1));
    s.mask |= kStateVehicle | kStateRiding;
    s.vehicleId = 2;
    s.vehiclePosition = boat;
    s.vehicleVelocity = {3, 0, 0};
    s.vehicleYaw = -90;
    return s;
  }
};

TEST_F(Driving, DriverMovesTheBoatAndSitsOnItsSeat) {
  EXPECT_TRUE(applyPlayerState(*r, 1, drive({21.0f, 64, 20.5f}), kStart, verdict, 0, 0, 0));
  EXPECT_EQ(pos(2), (Vec3{21.0f, 64, 20.5f}));
  EXPECT_EQ(r->pool<Position>().get(2).prevPos, (Vec3{20.5f, 64, 20.5f}));
  EXPECT_EQ(r->pool<Velocity>().get(2).v, (Vec3{3, 0, 0}));
  EXPECT_EQ(r->pool<Orientation>().get(2).yaw, 270.0f);
  const Vec3 seat = seatPosition(pos(2), 0, 270.0f);
  EXPECT_NEAR(pos(1).x, seat.x, 1e-5);
  EXPECT_NEAR(pos(1).z, 20.5f - 0.1f, 1e-5);
  EXPECT_FLOAT_EQ(pos(1).y, 64.225f);
  EXPECT_EQ(record(1).rideCounter, 1u);

  // The passenger is put on seat 1 whatever it reports.
  verdict = {};
  EXPECT_TRUE(applyPlayerState(*r, 3, at({0, 0, 0}), kStart, verdict, 0, 0, 0));
  EXPECT_NEAR(pos(3).z, 20.5f + 0.35f, 1e-5);

  // Too fast for a boat: 22 blocks per second.
  verdict = {};
  EXPECT_FALSE(applyPlayerState(*r, 1, drive({25.0f, 64, 20.5f}), kStart + 34 * kMs, verdict, 0, 0, 0));
  EXPECT_EQ(verdict.code, kMoveVehicleRefused);
  EXPECT_EQ(verdict.vehicle, 1);
}

TEST_F(Driving, VehicleReportsWaitForAPendingCorrection) {
  PlayerRecord vr;
  resetMoveCheck(vr, pos(2));
  vr.budgetTimeNs = kStart - 1000 * kMs;
  vr.pendingCorrection = 7;
  vr.correctionDeadline = 100;
  r->pool<PlayerRecord>().emplace(2, vr);
  r->tick = 50;
  EXPECT_TRUE(applyPlayerState(*r, 1, drive({21.0f, 64, 20.5f}), kStart, verdict, 0, 0, 0));
  EXPECT_EQ(pos(2), (Vec3{20.5f, 64, 20.5f}));  // skipped before the deadline

  r->tick = 101;
  verdict = {};
  EXPECT_FALSE(applyPlayerState(*r, 1, drive({21.0f, 64, 20.5f}), kStart + 34 * kMs, verdict, 0, 0, 0));
  EXPECT_EQ(verdict.code, kMoveVehicleRefused);

  PlayerState ack = drive({21.0f, 64, 20.5f});
  ack.mask |= kStateCorrection;
  ack.correctionId = 7;
  verdict = {};
  EXPECT_TRUE(applyPlayerState(*r, 1, ack, kStart + 68 * kMs, verdict, 0, 0, 0));
  EXPECT_EQ(pos(2).x, 21.0f);
  EXPECT_EQ(record(2).pendingCorrection, 0);

  PlayerState wrong = drive({21.2f, 64, 20.5f});
  wrong.vehicleId = 9;
  verdict = {};
  EXPECT_FALSE(applyPlayerState(*r, 1, wrong, kStart + 102 * kMs, verdict, 0, 0, 0));
  EXPECT_EQ(verdict.code, kMoveVehicleRefused);
}

TEST(MoveDrift, LimitedToTheWindStepAndFortyFiveDegrees) {
  struct Case {
    float mx, mz;
    bool noMinimum;
    float dx, dz;
  } cases[] = {
      {0.2f, 0.0f, false, 0.2f, 0.0f},       // along the wind, shorter than the step
      {0.9f, 0.0f, false, 0.3f, 0.0f},       // capped at the step
      {0.01f, 0.0f, false, 0.15f, 0.0f},     // at least half the step
      {0.01f, 0.0f, true, 0.01f, 0.0f},      // no minimum while the countdown runs
      {0.1f, 0.09f, false, 0.1115f, 0.1003f},  // within 45 degrees: along the move, at least 0.15
      {0.0f, 0.5f, false, 0.2121f, 0.2121f}, // 90 degrees off: turned 45, capped at 0.3
      {0.0f, -0.5f, false, 0.2121f, -0.2121f},
      {-1.0f, 0.0f, true, 0.0f, 0.0f},       // against the wind: nothing
  };
  for (const Case& c : cases) {
    const Drift d = limitDrift(0.3f, 0.0f, c.mx, c.mz, c.noMinimum);
    EXPECT_NEAR(d.x, c.dx, 1e-3) << c.mx << "," << c.mz;
    EXPECT_NEAR(d.z, c.dz, 1e-3) << c.mx << "," << c.mz;
  }
  const Drift none = limitDrift(0, 0, 1, 1, false);
  EXPECT_EQ(none.x, 0.0f);
}

TEST(MoveHelpers, SeatsRangesAndLocalPositions) {
  const Vec3 s = seatPosition({10, 5, 10}, 1, 0);
  EXPECT_NEAR(s.x, 10 - 0.35f, 1e-6);
  EXPECT_NEAR(s.y, 5.225f, 1e-6);
  const BlockRange b = blockRangeAround({0.5f, 10, -0.5f}, 11);
  EXPECT_EQ(b.min, (core::IVec3{-12, -1, -13}));
  EXPECT_EQ(b.max, (core::IVec3{12, 21, 11}));
  Region r;
  r.setCoords(2, 0, -1);
  EXPECT_EQ(localPositionFrom(r, regionKey(1, 0, 0), {10, 1, 2}), (Vec3{-246, 1, 258}));
}

}  // namespace
}  // namespace world
