#include "world/move_check.h"

#include <algorithm>
#include <cmath>

#include "world/block_shape.h"
#include "world/region.h"
#include "world/world_extent.h"

namespace world {
namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kReportCostNs = 31'666'666;   // one report's share of the budget
constexpr int64_t kReportLeadNs = 168'333'334;  // how far reports may run ahead of now
constexpr float kSlack = 2.5f;                  // blocks any report may use beyond its allowance
constexpr float kFallBudget = 19.0f;
constexpr float kFallRecovery = 4.0f;           // fall counter paid back per report
constexpr float kStuckRadius = 2.0f;
constexpr uint32_t kLongRide = 27000;
constexpr uint16_t kDriftReports = 90;

bool finite(core::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A position of this region's coordinates inside the world's extent.
bool inWorld(const Region& region, core::Vec3 local) {
  return localPositionInWorld(region.x, region.y, region.z, local.x, local.y, local.z);
}

float ratioOf(float measured, float budget) {
  if (measured <= 0) return 0;
  return budget > 0 ? measured / budget : INFINITY;
}

// 1 the lower sky layer (world y 1024..1279), 2 the upper (1280..1535), else 0.
uint8_t skyLayerAt(float worldY) {
  if (worldY >= 1024.0f && worldY < 1280.0f) return 1;
  if (worldY >= 1280.0f && worldY < 1536.0f) return 2;
  return 0;
}

PlayerRecord& recordFor(Region& region, uint64_t entity, core::Vec3 position, int64_t nowNs) {
  ComponentPool<PlayerRecord>& pool = region.pool<PlayerRecord>();
  if (PlayerRecord* r = pool.find(entity)) return *r;
  PlayerRecord r;
  resetMoveCheck(r, position);
  r.budgetTimeNs = nowNs - kSecondNs;
  return pool.emplace(entity, r);
}

// Reports that arrive after a silence (held back behind a lost and resent datagram, or
// an outage) were made during it: the budget the silence left unspent stays theirs,
// beside the one second kept otherwise, until they have spent it. A sender that never
// falls silent still gets no more than the second. Kept in the record's transient word:
// the previous report's arrival (milliseconds, wrapping) and the held credit; a
// transfer clears it, so a crossing forgets the silence.
constexpr uint32_t kSilenceMs = 100;           // a gap longer than three ticks is a silence
constexpr uint32_t kHeldSilenceMaxMs = 30000;  // the link's timeout: past it the link is gone

struct SilenceCredit {
  uint32_t lastMs = 0;
  uint32_t heldMs = 0;
};

SilenceCredit unpackSilence(uint64_t word, int64_t nowNs) {
  const uint32_t nowMs = static_cast<uint32_t>(static_cast<uint64_t>(nowNs / 1'000'000));
  SilenceCredit c{static_cast<uint32_t>(word >> 32), static_cast<uint32_t>(word)};
  if (word == 0) return {nowMs, 0};
  const int32_t gap = static_cast<int32_t>(nowMs - c.lastMs);
  if (gap <= 0) return c;  // another report of the same burst
  if (static_cast<uint32_t>(gap) > kSilenceMs)
    c.heldMs = std::min(c.heldMs + static_cast<uint32_t>(gap), kHeldSilenceMaxMs);
  c.lastMs = nowMs;
  return c;
}

uint64_t packSilence(const SilenceCredit& c) { return uint64_t{c.lastMs} << 32 | c.heldMs; }

void moveTo(Position& p, core::Vec3 to) {
  p.prevPos = p.pos;
  p.pos = to;
}

}  // namespace

void resetMoveCheck(PlayerRecord& r, core::Vec3 position) {
  r.acceptedPos = position;
  r.horizontalDebt = 0;
  r.verticalDebt = 0;
  r.fallCounter = 0;
  r.stuck = 0;
  r.pendingCorrection = 0;
  r.extraHorizontal = 0;
  r.extraVertical = 0;
  r.extraCountdown = 0;
  r.heightA = position.y;
  r.heightB = position.y;
  r.lastHorizontal = 0;
  r.excessHorizontal = 0;
  r.excessVertical = 0;
}

bool checkMoveBudget(PlayerRecord& r, core::Vec3 to, MoveVerdict& out, float limitH, float limitV, float driftX,
                     float driftZ) {
  const float allowH = limitH / 30.0f + 0.25f;
  const float allowV = limitV / 30.0f + 0.25f;
  r.horizontalDebt = std::max(r.horizontalDebt - allowH, 0.0f);
  r.verticalDebt = std::max(r.verticalDebt - allowV, 0.0f);
  r.fallCounter = std::max(r.fallCounter - kFallRecovery, 0.0f);
  if (r.extraCountdown > 0 && --r.extraCountdown == 0) {
    r.extraHorizontal = 0;
    r.extraVertical = 0;
  }

  const float dx = to.x - r.acceptedPos.x - driftX, dz = to.z - r.acceptedPos.z - driftZ;
  const float horizontal = std::sqrt(dx * dx + dz * dz);
  const float height = to.y - r.acceptedPos.y;
  const float baseH = allowH + kSlack - r.horizontalDebt;
  const float baseV = allowV + kSlack - r.verticalDebt;
  const float budgetH = baseH + r.extraHorizontal;
  const float budgetV = baseV + r.extraVertical;
  const float budgetFall = kFallBudget - r.fallCounter;

  const float ratioH = ratioOf(horizontal, budgetH);
  const float ratioUp = height > 0 ? ratioOf(height, budgetV) : 0.0f;
  const float ratioDown = height < 0 ? ratioOf(-height, budgetFall) : 0.0f;
  uint8_t code = kMoveTooFar;
  float worst = ratioH, measured = horizontal, limit = budgetH;
  if (ratioUp > worst) code = kMoveTooHigh, worst = ratioUp, measured = height, limit = budgetV;
  if (ratioDown > worst) code = kMoveDroppedTooFar, worst = ratioDown, measured = -height, limit = budgetFall;

  r.lastHorizontal = horizontal;
  r.excessHorizontal = std::max(horizontal - baseH, 0.0f);
  r.excessVertical = height > 0 ? std::max(height - baseV, 0.0f) : 0.0f;
  out.measured = measured;
  out.limit = limit;
  out.ratio = worst;
  out.lastAccepted = r.acceptedPos;
  if (worst <= 1.0f) return true;
  out.code = code;
  ++r.violations;
  return false;
}

void commitMove(PlayerRecord& r, core::Vec3 to) {
  const float paidH = std::min(r.excessHorizontal, r.extraHorizontal);
  r.extraHorizontal -= paidH;
  r.horizontalDebt += r.lastHorizontal - paidH;
  const float height = to.y - r.acceptedPos.y;
  if (height > 0) {
    const float paidV = std::min(r.excessVertical, r.extraVertical);
    r.extraVertical -= paidV;
    r.verticalDebt += height - paidV;
  } else {
    r.fallCounter += -height;
  }
  r.excessHorizontal = 0;
  r.excessVertical = 0;
  r.acceptedPos = to;
}

namespace {

// Samples the path strictly between the two ends at most 0.25 apart: narrower than any
// box the check tests, so no block can lie between two samples. Short moves are left to
// the end-point test, which no move of one block or less can pass a wall around.
bool pathBlocked(const Region& region, const EntityShape& box, core::Vec3 from, core::Vec3 to, float lift) {
  const float dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(length > 1.0f)) return false;
  const int steps = static_cast<int>(std::min(std::ceil(length / 0.25f), 4096.0f));
  EntityShape swept = box;
  swept.liftMargin = lift;
  for (int i = 1; i < steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    if (boxBlockedInRegion(region, swept, {from.x + dx * t, from.y + dy * t, from.z + dz * t})) return true;
  }
  return false;
}

}  // namespace

bool checkMoveBlocked(const Region& region, PlayerRecord& r, const EntityShape& box, core::Vec3 accepted,
                      core::Vec3 to, float sweepLift) {
  const bool blockedBefore = boxBlockedInRegion(region, box, accepted);
  if (!boxBlockedInRegion(region, box, to)) {
    // Leaving blocks one is already inside is never swept.
    if (!blockedBefore && pathBlocked(region, box, accepted, to, sweepLift)) return false;
    r.stuck = 0;
    return true;
  }
  if (!blockedBefore) return false;
  if (!r.stuck) {
    r.stuck = 1;
    r.stuckStart = accepted;
  }
  const float dx = to.x - r.stuckStart.x, dy = to.y - r.stuckStart.y, dz = to.z - r.stuckStart.z;
  return dx * dx + dy * dy + dz * dz <= kStuckRadius * kStuckRadius;
}

uint8_t riderSeat(const Region& region, uint64_t entity) {
  const Riding* r = region.pool<Riding>().find(entity);
  return r && !r->isVehicle ? r->seat : 0;
}

core::Vec3 seatPosition(core::Vec3 v, uint8_t seat, float yaw) {
  const float back = seat == 1 ? -0.35f : 0.1f;
  const float a = yaw * 0.017453292f;
  return {v.x + back * std::cos(a), v.y + 0.225f, v.z + back * std::sin(a)};
}

core::Vec3 localPositionFrom(const Region& region, RegionKey key, core::Vec3 p) {
  const core::IVec3 k = unpackTriple(key);
  return {p.x + static_cast<float>(kRegionSize * (k.x - region.x)),
          p.y + static_cast<float>(kRegionSize * (k.y - region.y)),
          p.z + static_cast<float>(kRegionSize * (k.z - region.z))};
}

BlockRange blockRangeAround(core::Vec3 p, float margin) {
  const EntityShape& b = kBoatCheckBox;
  // Held to the world's extent, so no float converts out of int range (NaN gives an
  // empty range).
  auto held = [](double v) {
    return static_cast<int32_t>(std::clamp(v, double{kMinBlockCoord}, double{kMaxBlockCoord}));
  };
  auto lo = [&](float v) {
    const double f = std::floor(v - margin);
    return std::isnan(f) ? kMaxBlockCoord : held(f);
  };
  auto hi = [&](float v) {
    const double f = std::floor(v + margin);
    return std::isnan(f) ? kMinBlockCoord : held(f);
  };
  return {{lo(p.x + b.min.x), lo(p.y + b.min.y), lo(p.z + b.min.z)},
          {hi(p.x + b.max.x), hi(p.y + b.max.y), hi(p.z + b.max.z)}};
}

bool anySolidInRange(const Region& region, const BlockRange& range) {
  return boxHitsSolid(region, range.min, range.max, false);
}

Drift limitDrift(float wx, float wz, float mx, float mz, bool noMinimum) {
  const float wind = std::sqrt(wx * wx + wz * wz);
  if (!(wind > 0)) return {};
  const float move = std::sqrt(mx * mx + mz * mz);
  float ux = wx / wind, uz = wz / wind;
  if (move > 0) {
    const float cosAngle = (mx * ux + mz * uz) / move;
    if (cosAngle >= 0.70710677f) {
      ux = mx / move, uz = mz / move;
    } else {
      // 45 degrees off the wind, turned toward the move.
      const float s = (wx * mz - wz * mx) >= 0 ? 0.70710677f : -0.70710677f;
      const float c = 0.70710677f;
      const float rx = ux * c - uz * s, rz = ux * s + uz * c;
      ux = rx, uz = rz;
    }
  }
  float length = mx * ux + mz * uz;
  if (!noMinimum) length = std::max(length, wind * 0.5f);
  length = std::clamp(length, 0.0f, wind);
  return {ux * length, uz * length};
}

namespace {

bool refuseVehicle(MoveVerdict& out, uint8_t code) {
  out.code = code;
  out.vehicle = 1;
  return false;
}

// The vehicle part of a driver's report; false when the report is refused.
bool moveVehicle(Region& region, uint64_t vehicle, const PlayerState& m, int64_t now, MoveVerdict& out,
                 uint8_t sailByte, float windX, float windZ, bool longRide, bool longRideEnded) {
  ComponentPool<Position>& positions = region.pool<Position>();
  PlayerRecord& vrec = recordFor(region, vehicle, positions.get(vehicle).pos, now);
  if (vrec.pendingCorrection != 0) {
    if ((m.mask & kStateCorrection) && m.correctionId == vrec.pendingCorrection) {
      vrec.pendingCorrection = 0;
    } else if (static_cast<int64_t>(region.tick) < vrec.correctionDeadline) {
      return true;  // the client has not seen the correction yet: its vehicle moves wait
    } else {
      return refuseVehicle(out, kMoveVehicleRefused);
    }
  }
  if (!(m.mask & kStateVehicle)) return true;
  if (m.vehicleId != vehicle) return refuseVehicle(out, kMoveVehicleRefused);
  if (!finite(m.vehiclePosition)) return refuseVehicle(out, kMoveNotFinite);

  const core::Vec3 to = localPositionFrom(region, m.regionKey, m.vehiclePosition);
  if (!inWorld(region, to)) return refuseVehicle(out, kMoveNotFinite);  // no such place
  const float worldY = to.y + static_cast<float>(region.baseY());
  const BoatState* boat = region.pool<BoatState>().find(vehicle);
  const uint8_t layer = boat && boat->sailMode == 3 ? skyLayerAt(worldY) : 0;
  float limit = 22.0f;
  if (boat && (boat->sailMode == 0 || boat->sailMode == 2) && boat->modeTicks > 14) limit = 12.0f;
  if (layer == 1) limit = longRide ? 1.0f : 8.0f;
  if (layer == 2) limit = 7.7f;

  // Wind may push an airship only for a while after something changed, and always in
  // the lower sky layer, where the countdown also restarts near any block.
  if (layer != vrec.skyLayer || longRideEnded || sailByte != vrec.sailByte)
    vrec.driftCountdown = kDriftReports;
  else if (vrec.driftCountdown > 0)
    --vrec.driftCountdown;
  vrec.skyLayer = layer;
  vrec.sailByte = sailByte;
  if (layer == 1) {
    const core::Vec3 world{to.x + static_cast<float>(region.baseX()), worldY,
                           to.z + static_cast<float>(region.baseZ())};
    if (anySolidInRange(region, blockRangeAround(world, 11.0f))) vrec.driftCountdown = kDriftReports;
  }
  const bool countdownRuns = vrec.driftCountdown > 0;
  Drift drift;
  if (layer == 1 || countdownRuns) {
    const bool blows = sailByte != 1 || countdownRuns;
    const float stepX = blows ? windX / 30.0f : 0.0f, stepZ = blows ? windZ / 30.0f : 0.0f;
    drift = limitDrift(stepX, stepZ, to.x - vrec.acceptedPos.x, to.z - vrec.acceptedPos.z, countdownRuns || longRide);
  }

  if (!checkMoveBudget(vrec, to, out, limit, 20.0f, drift.x, drift.z)) return refuseVehicle(out, kMoveVehicleRefused);
  if (!checkMoveBlocked(region, vrec, kBoatCheckBox, vrec.acceptedPos, to)) {
    ++vrec.violations;
    return refuseVehicle(out, kMoveBlocked);
  }
  commitMove(vrec, to);
  moveTo(positions.get(vehicle), to);
  if (Velocity* v = region.pool<Velocity>().find(vehicle); v && finite(m.vehicleVelocity)) v->v = m.vehicleVelocity;
  if (Orientation* o = region.pool<Orientation>().find(vehicle); o && std::isfinite(m.vehicleYaw)) {
    float yaw = std::fmod(m.vehicleYaw, 360.0f);
    if (yaw < 0) yaw += 360.0f;
    o->yaw = yaw;
  }
  return true;
}

}  // namespace

bool applyPlayerState(Region& region, uint64_t e, const PlayerState& m, int64_t now, MoveVerdict& out,
                      uint8_t sailByte, float windX, float windZ) {
  // Orientation.
  if (m.mask & kStateAngles) {
    Orientation* o = region.pool<Orientation>().find(e);
    if (o && std::isfinite(m.yaw) && std::isfinite(m.pitch)) {
      const bool turned = std::fabs(m.yaw - o->yaw) > 1.5f || std::fabs(m.pitch - o->pitch) > 1.5f;
      o->prevYaw = o->yaw;
      o->prevPitch = o->pitch;
      o->yaw = m.yaw;
      o->pitch = m.pitch;
      if (turned) region.changedEntities.push_back(e);
    }
  }

  ComponentPool<Position>& positions = region.pool<Position>();
  ComponentPool<PlayerRecord>& records = region.pool<PlayerRecord>();
  if (!positions.has(e)) return true;  // nothing to move
  const FlightMode* flight = region.pool<FlightMode>().find(e);
  const bool flying = flight && flight->mode == 1;

  // Rate limit.
  {
    PlayerRecord& rec = recordFor(region, e, positions.get(e).pos, now);
    SilenceCredit silence = unpackSilence(rec.transientWord, now);
    if (!flying) {
      const int64_t before = rec.budgetTimeNs;
      const int64_t floor = std::max(before, now - kSecondNs - int64_t{silence.heldMs} * 1'000'000);
      rec.budgetTimeNs = floor + kReportCostNs;
      out.slack = static_cast<float>(static_cast<double>(now - rec.budgetTimeNs) / 1e9);
      if (before > now + kReportLeadNs) {
        rec.budgetTimeNs = floor;
        ++rec.violations;
        out.code = kMoveTooFast;
        rec.transientWord = packSilence(silence);
        return false;
      }
      // The held reports spend what the silence left as they come in.
      const int64_t unspent = (now - kSecondNs - rec.budgetTimeNs) / 1'000'000;
      silence.heldMs = static_cast<uint32_t>(std::clamp<int64_t>(unspent, 0, silence.heldMs));
    }
    rec.transientWord = packSilence(silence);
  }

  // Riding: the ride counter grows while the player reports riding.
  const Riding* riding = region.pool<Riding>().find(e);
  const uint64_t vehicle = riding && !riding->isVehicle ? riding->other : 0;
  bool longRide = false, longRideEnded = false;
  {
    PlayerRecord& rec = records.get(e);
    const uint32_t before = rec.rideCounter;
    rec.rideCounter = vehicle != 0 && (m.mask & kStateRiding) ? std::min(before + 1, kLongRide) : 0;
    longRide = rec.rideCounter >= kLongRide;
    longRideEnded = before >= kLongRide && rec.rideCounter == 0;
  }

  // The vehicle the player drives.
  const Riding* vehicleRiding = vehicle ? region.pool<Riding>().find(vehicle) : nullptr;
  if (vehicleRiding && vehicleRiding->isVehicle && vehicleRiding->other == e && positions.has(vehicle) &&
      !moveVehicle(region, vehicle, m, now, out, sailByte, windX, windZ, longRide, longRideEnded))
    return false;

  // The player's own position.
  if (!finite(m.position)) {
    out.code = kMoveNotFinite;
    return false;
  }
  const core::Vec3 to = localPositionFrom(region, m.regionKey, m.position);
  PlayerRecord& rec = records.get(e);
  if (vehicle != 0) {
    if (const Position* vp = positions.find(vehicle)) {
      const Orientation* vo = region.pool<Orientation>().find(vehicle);
      const core::Vec3 seat = seatPosition(vp->pos, riderSeat(region, e), vo ? vo->yaw : 0.0f);
      moveTo(positions.get(e), seat);
      resetMoveCheck(rec, seat);
    }
    return true;
  }
  // Beyond the world's extent there is nowhere to be, flying or not.
  if (!inWorld(region, to)) {
    out.code = kMoveNotFinite;
    return false;
  }
  if (flying) {
    moveTo(positions.get(e), to);
    resetMoveCheck(rec, to);
  } else {
    if (!checkMoveBudget(rec, to, out, 16.0f, 18.0f, 0, 0)) return false;
    const NoClip* noClip = region.pool<NoClip>().find(e);
    const bool passes = noClip && noClip->value;
    if (!passes && !checkMoveBlocked(region, rec, kPlayerCheckBox, rec.acceptedPos, to, kPlayerSweepLift)) {
      out.code = kMoveBlocked;
      ++rec.violations;
      return false;
    }
    commitMove(rec, to);
    moveTo(positions.get(e), to);
  }

  if (Velocity* v = region.pool<Velocity>().find(e); v && finite(m.velocity)) v->v = m.velocity;
  return true;
}

}  // namespace world
