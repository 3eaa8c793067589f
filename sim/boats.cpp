/*
 * Turns one step of input and surroundings into a boat's new velocity and heading, then seats
 * riders on their vehicles. A step first picks the sailing values from what the boat touches, then
 * turns the bow, works out the wind's pull, blends it with the boat's own thrust, and settles the
 * vertical speed last. Mode, tick count and hop cooldown carry over between steps in the boat's
 * state. Position is read but not changed by the step, so the caller moves the boat before riders
 * are placed.
 */
#include "sim/boats.h"

#include <algorithm>
#include <cmath>

#include "world/region.h"

namespace sim {
namespace {

constexpr float kDegToRad = 0.017453292f;

struct PolarRow {
  float angle, deflection, efficiency;
};
// Rows must rise strictly in angle and run from 0 to 180, because the lookup divides by the gap
// between neighbours. Angle 0 is wind blowing the way the bow points, and a positive deflection
// turns the pull towards the bow. At 90 degrees, a third of the way from 80 to 110, the result is
// deflection 30 and efficiency 0.5.
constexpr PolarRow kPolar[] = {{0, 0, 1.0f},     {67.5f, 45, 0.5f},  {80, 45, 0.5f},  {110, 0, 0.5f},
                               {135, -15, 0.5f}, {160, -15, 0.5f}, {180, 0, 0.5f}};

// Deflection and efficiency of the sail for a wind at |angle| degrees off the bow.
PolarRow polarAt(float angle) {
  const float a = std::min(std::fabs(angle), 180.0f);
  for (size_t i = 1; i < std::size(kPolar); ++i) {
    if (a > kPolar[i].angle) continue;
    const PolarRow& lo = kPolar[i - 1];
    const PolarRow& hi = kPolar[i];
    const float t = (a - lo.angle) / (hi.angle - lo.angle);
    return {a, lo.deflection + (hi.deflection - lo.deflection) * t,
            lo.efficiency + (hi.efficiency - lo.efficiency) * t};
  }
  return kPolar[std::size(kPolar) - 1];
}

struct SailCoefficients {
  float base = 12.5f, dragK = 4.0f, thrustMul = 0.35f;
  bool sailing = false;
};

constexpr SailCoefficients kWaterSail{12.5f, 1.1f, 1.0f, true};
constexpr SailCoefficients kGroundSail{12.5f, 4.0f, 0.35f, false};

SailCoefficients skySail(const BoatSurroundings& s, const MoveInput& in) {
  const float base = s.upperSky ? (in.sprint ? 4.7222223f : 3.30655f) : 5.0f;
  return {base, 1.1f, 1.0f, true};
}

// Reads the previous step's mode, so it must run before sailMode is overwritten. Coming from mode
// 1 or 3 restarts the count at 0, and it stops at 65535 instead of wrapping.
void countGroundTicks(world::BoatState& state) {
  if (state.sailMode == 1 || state.sailMode == 3)
    state.modeTicks = 0;
  else if (state.modeTicks < 65535)
    ++state.modeTicks;
}

}  // namespace

// The exponential makes the easing independent of step length: two half steps equal one whole
// step. With dt 0.05 about a third of the gap closes.
void smoothBoatExposure(world::BoatState& state, float sample, float dt) {
  state.exposure += (1.0f - std::exp(-8.0f * dt)) * (sample - state.exposure);
}

void boatStep(core::Vec3& v, float& yaw, world::BoatState& state, const MoveInput& in, const BoatSurroundings& s,
              float posY, float dt) {
  // Counted down before the hop test, so a cooldown of 18 allows the next hop on the 18th step
  // after the last.
  if (state.jumpCooldown != 0) --state.jumpCooldown;

  const bool skyFlight = !s.onGround && !s.afloat && !s.inLava && s.inSkyRealm;
  SailCoefficients k;
  // The order matters: water wins over lava, and lava over ground. In the air outside the sky
  // realm the mode and its tick count stay as they were.
  if (s.afloat) {
    state.sailMode = 1;
    state.modeTicks = 0;
    k = kWaterSail;
  } else if (s.inLava) {
    countGroundTicks(state);
    state.sailMode = 2;
    k = kGroundSail;
  } else if (s.onGround) {
    countGroundTicks(state);
    state.sailMode = 0;
    k = kGroundSail;
  } else if (s.inSkyRealm) {
    state.sailMode = 3;
    state.modeTicks = 0;
    k = skySail(s, in);
  } else if (state.sailMode == 3) {  // airborne elsewhere: the last mode's values
    k = skySail(s, in);
  } else if (state.sailMode == 1) {
    k = kWaterSail;
  } else {
    k = kGroundSail;
  }

  // Heading.
  const bool steering = in.dirX * in.dirX + in.dirZ * in.dirZ > 0.0001f;
  if (steering) {
    const float desired = std::atan2(in.dirZ, in.dirX) * 57.29578f;
    // Wraps the turn into -180..180 so the bow takes the short way: yaw 350 to heading 10 gives
    // -160, then 200, then 20. fmod keeps the sign, hence the added 360.
    float delta = std::fmod(desired - yaw + 180.0f, 360.0f);
    if (delta < 0) delta += 360.0f;
    delta -= 180.0f;
    const float limit = 110.0f * dt;
    yaw += std::clamp(delta, -limit, limit);
  }
  const float c = std::cos(yaw * kDegToRad), sn = std::sin(yaw * kDegToRad);
  // Measured against the heading after the turn, so sideways input gives little thrust until the
  // bow comes round.
  const float p = steering ? c * in.dirX + sn * in.dirZ : 0.0f;

  // Sail vector: the wind, only while flying in the sky realm.
  float wx = 0, wz = 0;
  if (skyFlight) {
    wx = s.windX * s.exposure;
    wz = s.windZ * s.exposure;
  }
  const float w = std::sqrt(wx * wx + wz * wz);
  const float q = std::min(w / 6.0f, 1.0f);
  if (steering && w > 0) {
    const float a = std::atan2(wx * sn - wz * c, wx * c + wz * sn) * 57.29578f;
    const PolarRow row = polarAt(a);
    const float d = (a < 0 ? -row.deflection : row.deflection) * kDegToRad;
    // Makes the pull (q * base + w) * efficiency long, whatever the wind's own length. The w > 0
    // test above guards this division.
    const float scale = ((q * k.base + w) * row.efficiency) / w;
    const float cd = std::cos(d), sd = std::sin(d);
    const float rx = (wx * cd - wz * sd) * scale, rz = (wx * sd + wz * cd) * scale;
    wx = rx;
    wz = rz;
  } else if (in.idleTicks != 0) {
    const float f = in.idleTicks < 27000 ? 0.75f : 0.0f;
    wx *= f;
    wz *= f;
  }

  // Own thrust fades as the wind strength approaches 6; reverse thrust is slow.
  const float t = (1.0f - q) * k.thrustMul * (p >= 0 ? k.base : 3.5f) * p * in.speedFactor;
  // Forward and sideways speed are taken relative to the wind vector, which is added back below,
  // so an unsteered boat drifts towards the wind's velocity.
  const float relX = v.x - wx, relZ = v.z - wz;
  float f = c * relX + sn * relZ;
  float l = c * relZ - sn * relX;
  f += std::clamp(t - f, -3.5f * dt, 3.5f * dt);
  // Only a boat moving faster than its thrust asks for gets this extra decay, which approaches t
  // without crossing it. The rate goes from dragK in still air to 6 at full wind.
  if ((t < f && f > 0) || (f < t && f < 0)) f = std::exp(-((6.0f - k.dragK) * q + k.dragK) * dt) * (f - t) + t;
  l *= std::exp(-6.0f * dt);
  v.x = c * f - sn * l + wx;
  v.z = sn * f + c * l + wz;

  // Vertical.
  if (in.ascend && state.jumpCooldown == 0 && (s.onGround || s.afloat)) {
    v.y = kBoatHopSpeed;
    if (!k.sailing) {
      v.x += 3.0f * c;
      v.z += 3.0f * sn;
    }
    state.jumpCooldown = kBoatHopCooldown;
    return;
  }
  if (s.afloat && s.surfaceFound) {  // a damped spring holding the waterline
    // Damping of 15.5 is about twice the square root of 60, close to critical, so the boat settles
    // with hardly any bobbing.
    v.y = std::clamp(v.y + ((s.surfaceY - kBoatWaterline - posY) * 60.0f - 15.5f * v.y) * dt, -60.0f, 8.0f);
    return;
  }
  if (!skyFlight) {
    if (!s.onGround) v.y = std::max(v.y + s.gravityScale * -28.0f * dt, -60.0f);
    return;
  }
  float target = 0;
  if (in.descend)
    target = -10.0f;
  else if (in.ascend)
    target = std::min(s.upperSky ? 5.0f : 3.0f, s.headroom > 0 ? s.headroom / dt : 0.0f);
  if (v.y > target)
    v.y = std::max(v.y + s.gravityScale * -28.0f * dt, target);
  else
    v.y = std::min(v.y + 20.0f * dt, target);
}

void placeRiders(world::Region& region) {
  auto& riding = region.pool<world::Riding>();
  auto& positions = region.pool<world::Position>();
  auto& velocities = region.pool<world::Velocity>();
  const auto& timing = region.pool<world::UpdateTiming>();
  const auto& orientations = region.pool<world::Orientation>();
  for (uint32_t i = 0; i < riding.size(); ++i) {
    const world::Riding r = riding.values[i];
    if (r.isVehicle) continue;
    const uint64_t rider = riding.ids[i];
    if (timing.has(rider)) continue;
    world::Position* seatPos = positions.find(rider);
    const world::Position* vehicle = positions.find(r.other);
    if (!seatPos || !vehicle) continue;
    const world::Orientation* o = orientations.find(r.other);
    const float yaw = o ? o->yaw * kDegToRad : 0.0f;
    // Offset along the vehicle's heading: seat 1 sits 0.35 behind its centre, other seats 0.1
    // ahead.
    const float oz = r.seat == 1 ? -0.35f : 0.1f;
    const float oy = 0.22500001f, ox = 0.0f;
    const float c = std::cos(yaw), sn = std::sin(yaw);
    seatPos->pos = {vehicle->pos.x + oz * c - ox * sn, vehicle->pos.y + oy, vehicle->pos.z + oz * sn + ox * c};
    const world::Velocity* vv = velocities.find(r.other);
    world::Velocity* rv = velocities.find(rider);
    if (vv && rv) rv->v = vv->v;
  }
}

}  // namespace sim
