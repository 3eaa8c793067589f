/*
 * Feeds hand-picked velocities through the movement steps and compares the result with closed-form
 * values worked out beside each call. The steps change the velocity they are given, so a fresh
 * vector shows one step in isolation, while a loop on one vector shows where speeds settle. Exact
 * comparisons mark values that are set or clamped, and tolerances mark values that come out of
 * decay or acceleration.
 */
#include "sim/movement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sim {
namespace {

constexpr float kDt = 1.0f / 30.0f;

float hspeed(const core::Vec3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

MoveInput forward(float x = 1, float z = 0) {
  MoveInput in;
  in.dirX = x;
  in.dirZ = z;
  return in;
}

TEST(Movement, WithoutInputOnlyDecays) {
  const MoveInput idle;
  core::Vec3 ground{3, 0, 4};  // speed 5
  walkStep(ground, idle, true, false, 0, false, false, kDt, 1);
  // Ground friction is linear in the step: 10 * 5 / 30 = 1.667 comes off the speed 5, leaving
  // 3.333.
  EXPECT_NEAR(hspeed(ground), 5 - 10 * 5 * kDt, 1e-5);
  EXPECT_EQ(ground.y, 0);  // no gravity on the ground

  core::Vec3 tiny{0.00005f, 0, 0};
  walkStep(tiny, idle, true, false, 0, false, false, kDt, 1);
  // Proportional friction alone would leave about 0.000033 here, so the exact zero shows that tiny
  // speeds are snapped to rest.
  EXPECT_EQ(tiny.x, 0);

  core::Vec3 air{3, 0, 4};
  walkStep(air, idle, false, false, 0, false, false, kDt, 1);
  EXPECT_NEAR(hspeed(air), 5 * std::exp(-2.5f * kDt), 1e-5);
  EXPECT_NEAR(air.y, -28 * kDt, 1e-6);

  core::Vec3 fly{3, 5, 4};
  walkStep(fly, idle, false, false, 1, false, false, kDt, 1);
  EXPECT_NEAR(hspeed(fly), 5 * std::exp(-8 * kDt), 1e-5);
  EXPECT_EQ(fly.y, 0);
}

TEST(Movement, WalkingReachesTheTargetSpeedAndStaysThere) {
  struct Case {
    uint8_t sprint, sneak, heavy;
    float target;
  } cases[] = {{0, 0, 0, 4.7222f}, {1, 0, 0, 6.6131f}, {1, 0, 1, 4.7222f}, {0, 1, 0, 4.7222f * 0.36f}};
  for (const auto& c : cases) {
    MoveInput in = forward();
    in.sprint = c.sprint;
    in.sneak = c.sneak;
    in.heavyBoots = c.heavy;
    core::Vec3 v{};
    // 120 steps are four simulated seconds, long enough to converge; the two checks below then
    // bound the final speed from both sides.
    for (int i = 0; i < 120; ++i) walkStep(v, in, true, false, 0, false, false, kDt, 1);
    EXPECT_NEAR(v.x, c.target, 1e-3) << int(c.sprint) << int(c.sneak) << int(c.heavy);
    EXPECT_LE(v.x, c.target + 1e-4);
  }
}

TEST(Movement, HeldJumpWithoutPermissionSkipsFrictionUpToTheThreshold) {
  // Each pair brackets a threshold within 0.0001: just above 6.6667 normally, just above 4.7222
  // with heavy boots.
  struct Case {
    float speed;
    uint8_t heavy;
    bool friction;
  } cases[] = {{6.6667f, 0, false}, {6.6668f, 0, true}, {4.7222f, 1, false}, {4.7223f, 1, true}};
  for (const auto& c : cases) {
    MoveInput in;  // no direction: any slow-down is friction
    in.ascend = 1;
    in.heavyBoots = c.heavy;
    core::Vec3 v{c.speed, 0, 0};
    walkStep(v, in, true, false, 0, false, false, kDt, 1);
    EXPECT_EQ(v.x < c.speed, c.friction) << c.speed;
  }
}

TEST(Movement, JumpSetsTheLaunchSpeedWithoutFrictionOrGravity) {
  MoveInput in;
  in.ascend = 1;
  core::Vec3 v{3, -2, 0};
  walkStep(v, in, true, true, 0, false, false, kDt, 1);
  // The launch replaces the fall of -2 instead of adding to it, which would give about 5.9.
  EXPECT_EQ(v.y, kJumpSpeed);
  EXPECT_EQ(v.y, 7.9072123f);
  EXPECT_GT(v.x, 2.9f);  // no friction this step (only the air decay towards 0 applies)

  // Coyote jump in the air: no gravity either.
  core::Vec3 air{0, -1, 0};
  walkStep(air, in, false, true, 0, false, false, kDt, 1);
  EXPECT_EQ(air.y, kJumpSpeed);
}

TEST(Movement, FallingEndsAtTerminalSpeed) {
  core::Vec3 v{};
  // Gravity adds 28 / 30 = 0.933 per step, so -60 is reached after 65 steps and the rest test the
  // clamp.
  for (int i = 0; i < 200; ++i) walkStep(v, MoveInput{}, false, false, 0, false, false, kDt, 1);
  EXPECT_EQ(v.y, -60.0f);
  core::Vec3 up{0, 100, 0};
  walkStep(up, MoveInput{}, false, false, 0, false, false, kDt, 1);
  EXPECT_NEAR(up.y, 100 - 28 * kDt, 1e-4);  // rising speeds are never clamped
}

TEST(Movement, HeavyBootsWalkTheBottomOfFluids) {
  MoveInput in;
  in.heavyBoots = 1;
  core::Vec3 water{0, -7.9f, 0};
  walkStep(water, in, false, false, 0, true, false, kDt, 1);
  // One step of gravity alone would give -7.9 - 0.933 = -8.833, past the limit.
  EXPECT_EQ(water.y, -8.0f);  // gravity, then the sink limit
  core::Vec3 lava{0, -3.9f, 0};
  walkStep(lava, in, false, false, 0, true, true, kDt, 1);
  EXPECT_EQ(lava.y, -4.0f);
}

TEST(Movement, BackwardInputRemovesTheBackwardPartFirst) {
  core::Vec3 v{-3, 0, 2};
  accelerateTowards(v, 1, 0, 4.7222f, 14, kDt);
  // x lost its backward 3, then gained the sideways-weighted step from along = 0.
  EXPECT_NEAR(v.x, 4.7222f * 14 * kDt * 0.35f, 1e-5);
  EXPECT_EQ(v.z, 2);
}

TEST(Movement, AirControlTurnsAtMostHalfACirclePerSecond) {
  core::Vec3 v{5, 0, 0};
  // The wanted direction is 90 degrees away, so the cap decides: 180 / 30 = 6 degrees, or pi / 30,
  // in one step.
  turnTowards(v, 0, 1, 180, kDt);
  const float angle = std::atan2(v.z, v.x);
  EXPECT_NEAR(angle, 3.14159265f / 30, 1e-5);
  EXPECT_NEAR(hspeed(v), 5, 1e-5);
}

TEST(Movement, SwimmingAndSinking) {
  // A dropped item in water sinks towards -8 dt / (1 - exp(-4.462871 dt)).
  core::Vec3 v{};
  for (int i = 0; i < 300; ++i) walkStep(v, MoveInput{}, false, false, 0, true, false, kDt, 1);
  // The fixed point of v = v * d - 8 dt, with d the decay factor. It holds only if the decay comes
  // before the sink; the other order would settle near -1.66.
  EXPECT_NEAR(v.y, -8 * kDt / (1 - std::exp(-4.462871f * kDt)), 1e-3);
  EXPECT_NEAR(v.y, -1.93f, 0.01f);

  MoveInput up;
  up.ascend = 1;
  core::Vec3 lava{};
  walkStep(lava, up, false, false, 0, false, true, kDt, 1);  // lava wins over water
  // The upward push decays within the same step, but the pull of 4 dt does not: 0.338 - 0.133 =
  // 0.205.
  EXPECT_NEAR(lava.y, 11.777779f * kDt * std::exp(-4.462871f * kDt) - 4 * kDt, 1e-5);

  MoveInput sprinting = forward();
  sprinting.sprint = 1;
  sprinting.sneak = 1;
  core::Vec3 w{};
  swimStep(w, sprinting, kDt);  // neither sprint nor sneak changes swimming
  EXPECT_NEAR(w.x, 14 * kDt * std::exp(-4.462871f * kDt), 1e-6);
}

TEST(Movement, FlyingSetsTheVerticalSpeed) {
  MoveInput in = forward();
  in.sneak = 1;
  core::Vec3 v{};
  flyStep(v, in, kDt);
  EXPECT_EQ(v.y, -22);
  EXPECT_GT(v.x, 0);  // sneaking does not slow flight
  in.ascend = 1;
  flyStep(v, in, kDt);
  // Ascend and sneak held together cancel out, and the -22 of the previous step does not linger.
  EXPECT_EQ(v.y, 0);
}

}  // namespace
}  // namespace sim
