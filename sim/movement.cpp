/*
 * Advances an entity's velocity by one step of dt seconds; integratePosition then moves the
 * position. walkStep picks the mode: flying first, then lava, then water, otherwise walking or
 * falling, where friction comes before acceleration so that input can win back what friction took.
 * The friction, steering and scaling helpers touch only x and z. Nothing is kept between calls:
 * all state lives in the velocity passed in.
 */
#include "sim/movement.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr float kWalkSpeed = 4.7222f;
constexpr float kSprintSpeed = 6.6131f;
constexpr float kTinySpeed = 0.0001f;

float horizontalSpeed(const core::Vec3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

// current must be v's horizontal speed and above zero; callers compare it with kTinySpeed first.
void scaleHorizontalTo(core::Vec3& v, float speed, float current) {
  const float k = speed / current;
  v.x *= k;
  v.z *= k;
}

struct SwimParams {
  float accel, up, down, sink;
};

void swim(core::Vec3& v, const MoveInput& in, float dt, const SwimParams& p) {
  v.x += in.dirX * p.accel * in.speedFactor * dt;
  v.z += in.dirZ * p.accel * in.speedFactor * dt;
  if (in.ascend) v.y += p.up * dt;
  if (in.descend) v.y -= p.down * dt;
  // At dt 0.05 the drag is 0.8. Sinking is subtracted after it, so without vertical input v.y
  // settles where 0.8 v - 0.05 sink = v: at -2 for a sink of 8.
  const float drag = std::exp(-4.462871f * dt);
  v.x *= drag;
  v.y *= drag;
  v.z *= drag;
  v.y -= p.sink * dt;
}

// The two below, given the horizontal speed the caller already has: a walking step
// works out the same square roots several times otherwise.
void frictionAt(core::Vec3& v, float s, float dt) {
  if (s < kTinySpeed) {
    v.x = 0;
    v.z = 0;
    return;
  }
  // Below 2.0988 the loss is a constant 20.988 per second, so the entity stops instead of
  // creeping. The floor of 0 keeps a long dt from reversing the motion.
  const float ns = std::max(0.0f, s - 10.0f * std::max(2.0988f, s) * dt);
  scaleHorizontalTo(v, ns, s);
}

void accelerateAt(core::Vec3& v, float speedNow, float dirX, float dirZ, float target, float rate, float dt) {
  float along = v.x * dirX + v.z * dirZ;
  bool changed = false;
  if (along < 0) {  // drop the backward part first
    v.x -= dirX * along;
    v.z -= dirZ * along;
    along = 0;
    changed = true;
  }
  if (target - along <= 0) return;
  float step = std::min(target - along, target * rate * dt);
  // Removing the backward part can leave v at rest, which speedNow would hide; at rest the step is
  // not scaled.
  const float speed = changed ? horizontalSpeed(v) : speedNow;
  // Sideways or from rest: 35 % of the rate; along the current motion up to all of it.
  if (speed > kTinySpeed) step *= 0.35f + 0.65f * std::max(0.0f, along / speed);
  v.x += dirX * step;
  v.z += dirZ * step;
}

}  // namespace

void applyGroundFriction(core::Vec3& v, float dt) { frictionAt(v, horizontalSpeed(v), dt); }

void accelerateTowards(core::Vec3& v, float dirX, float dirZ, float target, float rate, float dt) {
  accelerateAt(v, horizontalSpeed(v), dirX, dirZ, target, rate, dt);
}

void turnTowards(core::Vec3& v, float dirX, float dirZ, float maxDegreesPerSecond, float dt) {
  const float s = horizontalSpeed(v);
  if (s < kTinySpeed || dirX * dirX + dirZ * dirZ < kTinySpeed) return;
  const float ux = v.x / s, uz = v.z / s;
  const float limit = maxDegreesPerSecond * 0.017453292f * dt;
  // Signed angle from motion to input, cut to this step's share: at 180 degrees per second and dt
  // 0.05 at most 9 degrees.
  const float a = std::clamp(std::atan2(ux * dirZ - uz * dirX, ux * dirX + uz * dirZ), -limit, limit);
  const float c = std::cos(a), sn = std::sin(a);
  v.x = s * (ux * c - uz * sn);
  v.z = s * (ux * sn + uz * c);
}

void flyStep(core::Vec3& v, const MoveInput& in, float dt) {
  float target = 0;
  if (in.dirX * in.dirX + in.dirZ * in.dirZ > kTinySpeed) {
    target = (in.sprint ? 90.0f : 18.0f) * in.speedFactor;
    accelerateTowards(v, in.dirX, in.dirZ, target, 60.0f, dt);
  }
  const float e = horizontalSpeed(v);
  if (e > target && e > kTinySpeed) scaleHorizontalTo(v, std::exp(-8.0f * dt) * (e - target) + target, e);
  v.y = 22.0f * ((in.ascend ? 1.0f : 0.0f) - ((in.descend || in.sneak) ? 1.0f : 0.0f));
}

void swimStep(core::Vec3& v, const MoveInput& in, float dt) { swim(v, in, dt, {14.0f, 22.0f, 22.0f, 8.0f}); }

void lavaSwimStep(core::Vec3& v, const MoveInput& in, float dt) {
  swim(v, in, dt, {8.235294f, 11.777779f, 11.0f, 4.0f});
}

void walkStep(core::Vec3& v, const MoveInput& in, bool onGround, bool mayJump, uint32_t flightMode, bool inWater,
              bool inLava, float dt, float gravityScale) {
  if (flightMode == 1) return flyStep(v, in, dt);
  if (inLava && !in.heavyBoots) return lavaSwimStep(v, in, dt);
  if (inWater && !in.heavyBoots) return swimStep(v, in, dt);

  const bool jumped = mayJump && in.ascend;
  // A jump step skips friction and, in the air branch, gravity, so the full kJumpSpeed reaches the
  // position move.
  if (jumped) v.y = kJumpSpeed;
  const float s0 = horizontalSpeed(v);
  const float threshold = in.heavyBoots ? 4.7222f : 6.6667f;
  // Holding jump where it is not allowed keeps moderate speeds without friction.
  if (onGround && !jumped && !(in.ascend && s0 <= threshold)) frictionAt(v, s0, dt);

  const float factor = in.speedFactor * (in.sneak ? 0.36f : 1.0f);
  const float target = (in.sprint && !in.heavyBoots ? kSprintSpeed : kWalkSpeed) * factor;

  if (onGround) {
    const float e = horizontalSpeed(v);
    accelerateAt(v, e, in.dirX, in.dirZ, target, 14.0f, dt);
    // Sideways input lengthens v: 4.7222 along x plus a step of 1.157 along z gives 4.862, scaled
    // back to 4.7222. Speed already above target is kept, not raised.
    const float cap = std::max(e, target);
    const float s = horizontalSpeed(v);
    if (s > cap && s > kTinySpeed) scaleHorizontalTo(v, cap, s);
  } else {
    const float k = (in.dirX * in.dirX + in.dirZ * in.dirZ > kTinySpeed) ? target : 0.0f;
    const float e = horizontalSpeed(v);
    if (e > k && e > kTinySpeed) scaleHorizontalTo(v, std::exp(-2.5f * dt) * (e - k) + k, e);
    turnTowards(v, in.dirX, in.dirZ, 180.0f, dt);
    const float m = in.heavyBoots ? 4.7222f : 7.7778f;
    // Air control fades with the speed at the start of the step: without boots the rate is 5 at
    // 3.8889 and 0 from 7.7778 on.
    const float rate = s0 >= m ? 0.0f : (1.0f - s0 / m) * 10.0f;
    accelerateTowards(v, in.dirX, in.dirZ, 1.1f * factor, rate, dt);
    if (!jumped) v.y = std::max(v.y + gravityScale * kGravity * dt, kTerminalSpeed);
  }

  // Boots bypass the swim steps, so gravity has just acted in full; this limit must follow it.
  if (in.heavyBoots) {  // walking on the bottom: slow sinking only
    if (inLava)
      v.y = std::max(v.y, -4.0f);
    else if (inWater)
      v.y = std::max(v.y, -8.0f);
  }
}

void integratePosition(core::Vec3& p, const core::Vec3& v, float dt) {
  p.x += v.x * dt;
  p.y += v.y * dt;
  p.z += v.z * dt;
}

}  // namespace sim
