#include "sim/boats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "world/region.h"

namespace sim {
namespace {

constexpr float kDt = 1.0f / 30.0f;

BoatSurroundings onWater(float surfaceY) {
  BoatSurroundings s;
  s.surfaceFound = 1;
  s.surfaceY = surfaceY;
  return s;
}

TEST(Boats, SettlesBelowTheSurfaceAndCoasts) {
  world::BoatState st = kNewBoatState;
  core::Vec3 v{6, 0, 2};  // heading 0: forward is +x, sideways +z
  float yaw = 0, y = 65.0f;
  const float surface = 64.0f + 8.0f / 9.0f;

  BoatSurroundings s = onWater(surface);
  s.afloat = 1;
  boatStep(v, yaw, st, MoveInput{}, s, y, kDt);
  EXPECT_NEAR(v.x, (6 - 3.5f * kDt) * std::exp(-1.1f * kDt), 1e-5);
  EXPECT_NEAR(v.z, 2 * std::exp(-6 * kDt), 1e-5);
  EXPECT_EQ(st.sailMode, 1);

  for (int i = 0; i < 600; ++i) {
    s.afloat = y <= surface;
    boatStep(v, yaw, st, MoveInput{}, s, y, kDt);
    y += v.y * kDt;
  }
  EXPECT_NEAR(y, surface - kBoatWaterline, 1e-3);
  EXPECT_NEAR(v.x, 0, 1e-4);
}

TEST(Boats, HopsWithACooldown) {
  MoveInput jump;
  jump.ascend = 1;
  world::BoatState st = kNewBoatState;
  core::Vec3 v{};
  float yaw = 90;  // facing +z
  BoatSurroundings water = onWater(10);
  water.afloat = 1;
  boatStep(v, yaw, st, jump, water, 9.8f, kDt);
  EXPECT_EQ(v.y, kBoatHopSpeed);
  EXPECT_NEAR(v.z, 0, 1e-6);  // afloat is a sailing mode: no forward kick
  EXPECT_EQ(st.jumpCooldown, 18);

  // Still cooling down 17 steps later, free on the 18th.
  for (int i = 0; i < 17; ++i) {
    v = {};
    boatStep(v, yaw, st, jump, water, 9.8f, kDt);
    EXPECT_NE(v.y, kBoatHopSpeed) << i;
  }
  boatStep(v, yaw, st, jump, water, 9.8f, kDt);
  EXPECT_EQ(v.y, kBoatHopSpeed);

  world::BoatState ground = kNewBoatState;
  BoatSurroundings land;
  land.onGround = 1;
  core::Vec3 g{};
  boatStep(g, yaw, ground, jump, land, 5, kDt);
  EXPECT_NEAR(g.z, 3, 1e-5);  // the kick along the heading
  EXPECT_NEAR(g.x, 0, 1e-5);
  EXPECT_EQ(ground.sailMode, 0);
}

TEST(Boats, HoversInTheSkyWithoutInput) {
  BoatSurroundings sky;
  sky.inSkyRealm = 1;
  sky.headroom = 200;
  world::BoatState st = kNewBoatState;
  float yaw = 0;

  core::Vec3 falling{0, -5, 0};
  boatStep(falling, yaw, st, MoveInput{}, sky, 100, kDt);
  EXPECT_NEAR(falling.y, -5 + 20 * kDt, 1e-5);
  EXPECT_EQ(st.sailMode, 3);
  for (int i = 0; i < 20; ++i) boatStep(falling, yaw, st, MoveInput{}, sky, 100, kDt);
  EXPECT_EQ(falling.y, 0);

  core::Vec3 rising{0, 0.5f, 0};
  boatStep(rising, yaw, st, MoveInput{}, sky, 100, kDt);
  EXPECT_EQ(rising.y, 0);  // gravity pulls it down to the target, not past it

  MoveInput up;
  up.ascend = 1;
  core::Vec3 climb{};
  sky.headroom = 0.05f;  // the top just below y 1536
  for (int i = 0; i < 10; ++i) boatStep(climb, yaw, st, up, sky, 100, kDt);
  EXPECT_NEAR(climb.y, 0.05f / kDt, 1e-4);
  sky.headroom = 0;  // at the ceiling the allowed climb is 0: gravity brings it to rest
  boatStep(climb, yaw, st, up, sky, 100, kDt);
  EXPECT_NEAR(climb.y, 0.05f / kDt - 28 * kDt, 1e-4);
  boatStep(climb, yaw, st, up, sky, 100, kDt);
  boatStep(climb, yaw, st, up, sky, 100, kDt);
  EXPECT_EQ(climb.y, 0);
}

// The velocity a steered boat flying in the lower sky settles at under a steady wind.
core::Vec3 cruise(float windX, float windZ) {
  BoatSurroundings sky;
  sky.inSkyRealm = 1;
  sky.headroom = 300;
  sky.windX = windX;
  sky.windZ = windZ;
  sky.exposure = 1;
  MoveInput ahead;
  ahead.dirX = 1;
  world::BoatState st = kNewBoatState;
  core::Vec3 v{};
  float yaw = 0;
  for (int i = 0; i < 900; ++i) boatStep(v, yaw, st, ahead, sky, 100, kDt);
  return v;
}

TEST(Boats, SailPolar) {
  // Wind from astern (angle 0): efficiency 1, no deflection. q = 0.5, so the sail gives
  // 0.5 * 5 + 3 = 5.5 and the own thrust (1 - q) * 5 = 2.5.
  const core::Vec3 astern = cruise(3, 0);
  EXPECT_NEAR(astern.x, 8.0f, 1e-3);
  EXPECT_NEAR(astern.z, 0, 1e-4);

  // Wind across (90 degrees): efficiency 0.5, deflection 30 degrees towards the bow.
  const core::Vec3 abeam = cruise(0, 3);
  const float scale = (0.5f * 5 + 3) * 0.5f / 3;
  const float d = -30 * 0.017453292f;
  EXPECT_NEAR(abeam.x, 2.5f + (-3 * std::sin(d)) * scale, 1e-3);
  EXPECT_NEAR(abeam.z, (3 * std::cos(d)) * scale, 1e-3);

  // A wind of 6 or more takes all own thrust: forward speed decays at 6 per second.
  BoatSurroundings gale;
  gale.inSkyRealm = 1;
  gale.headroom = 300;
  gale.windX = 0;
  gale.windZ = 8;
  gale.exposure = 1;
  world::BoatState st = kNewBoatState;
  core::Vec3 v{0, 0, 0};
  float yaw = 90;  // bow into +z, along the wind: no steering needed
  boatStep(v, yaw, st, MoveInput{}, gale, 100, kDt);
  // Relative forward speed -8 approaches 0: +3.5 dt, then exp(-6 dt).
  EXPECT_NEAR(v.z, 8 + (-8 + 3.5f * kDt) * std::exp(-6 * kDt), 1e-4);
}

TEST(Boats, RidersSitOnTheirSeats) {
  world::Region r;
  r.pool<world::Position>().emplace(1, world::Position{{10, 5, 10}, {}});
  r.pool<world::Orientation>().emplace(1, world::Orientation{90, 0, 90, 0});
  r.pool<world::Velocity>().emplace(1, world::Velocity{{1, 2, 3}});
  struct Case {
    uint64_t rider;
    uint8_t seat;
    float z;
  } cases[] = {{2, 0, 10.1f}, {3, 1, 9.65f}, {4, 2, 10.1f}};
  for (const auto& c : cases) {
    r.pool<world::Position>().emplace(c.rider, world::Position{{0, 0, 0}, {7, 7, 7}});
    r.pool<world::Velocity>().emplace(c.rider, world::Velocity{});
    r.pool<world::Riding>().emplace(c.rider, world::Riding{1, 0, c.seat});
  }
  r.pool<world::Position>().emplace(5, world::Position{});
  r.pool<world::Riding>().emplace(5, world::Riding{1, 0, 0});
  r.pool<world::UpdateTiming>().emplace(5, world::UpdateTiming{});
  placeRiders(r);
  for (const auto& c : cases) {
    const world::Position& p = r.pool<world::Position>().get(c.rider);
    EXPECT_NEAR(p.pos.x, 10, 1e-5) << c.rider;
    EXPECT_FLOAT_EQ(p.pos.y, 5.22500001f);
    EXPECT_NEAR(p.pos.z, c.z, 1e-5) << c.rider;
    EXPECT_EQ(p.prevPos.x, 7);
    EXPECT_EQ(r.pool<world::Velocity>().get(c.rider).v.z, 3);
  }
  EXPECT_EQ(r.pool<world::Position>().get(5).pos.y, 0);  // driven by server updates
}

}  // namespace
}  // namespace sim
