#include "world/pick.h"

#include <cmath>
#include <limits>

#include "world/placement.h"
#include "world/world_access.h"
#include "world/world_extent.h"

namespace world {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kMaxSteps = 255;

// Face entered when moving along an axis in the direction's sign.
uint32_t enteredFace(int axis, float d) {
  switch (axis) {
    case 0: return d > 0 ? 2 : 4;
    case 1: return d > 0 ? 0 : 5;
    default: return d > 0 ? 1 : 3;
  }
}

// From inside a block: the face of the axis the ray moves along most.
uint32_t dominantFace(const float* d) {
  const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  if (ax >= ay && ax >= az) return enteredFace(0, d[0]);
  if (ay >= az) return enteredFace(1, d[1]);
  return enteredFace(2, d[2]);
}

// The walk shared by both picks; readCell(world x, y, z, id&) tells whether the cell
// passes the mode and gives its id.
template <class ReadCell>
bool walk(PickResult& out, core::IVec3 offset, core::Vec3 origin, core::Vec3 direction, float reach,
          ReadCell&& readCell) {
  const float len = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (!(len > 0) || !std::isfinite(len)) return false;
  const float d[3] = {direction.x / len, direction.y / len, direction.z / len};
  const float o[3] = {origin.x, origin.y, origin.z};
  for (float v : o)
    if (!(std::fabs(v) < 1e9f)) return false;  // the relative origin is small; never convert NaN
  const core::Vec3 dn{d[0], d[1], d[2]};
  const int32_t base[3] = {offset.x, offset.y, offset.z};

  int cell[3], step[3];
  float tMax[3], tDelta[3];
  for (int a = 0; a < 3; ++a) {
    cell[a] = static_cast<int>(std::floor(o[a]));
    step[a] = d[a] > 0 ? 1 : (d[a] < 0 ? -1 : 0);
    tDelta[a] = step[a] ? 1 / std::fabs(d[a]) : kInf;
    tMax[a] = step[a] ? (static_cast<float>(cell[a] + (d[a] > 0 ? 1 : 0)) - o[a]) / d[a] : kInf;
  }

  // A passing cell ends the walk when the ray meets its boxes; the unit cube needs no test.
  // Cells outside the world's extent hold nothing (and would not fit in int32).
  auto hits = [&](uint32_t face, float t) {
    const int64_t wx = int64_t{base[0]} + cell[0], wy = int64_t{base[1]} + cell[1], wz = int64_t{base[2]} + cell[2];
    if (!blockInWorld(wx, wy, wz)) return false;
    uint16_t id = 0;
    if (!readCell(static_cast<int32_t>(wx), static_cast<int32_t>(wy), static_cast<int32_t>(wz), id)) return false;
    const BlockShape& shape = blockBoxes(id);
    if (!isUnitBox(shape)) {
      const core::Vec3 corner{static_cast<float>(cell[0]), static_cast<float>(cell[1]),
                              static_cast<float>(cell[2])};
      if (!rayHitsShape(shape, corner, origin, dn, t, face, reach)) return false;
    }
    out = {static_cast<int32_t>(wx), static_cast<int32_t>(wy), static_cast<int32_t>(wz), face, t};
    return true;
  };

  if (hits(dominantFace(d), 0)) return true;
  for (int i = 0; i < kMaxSteps; ++i) {
    const int a = (tMax[0] < tMax[1] && tMax[0] < tMax[2]) ? 0 : (tMax[2] <= tMax[1] ? 2 : 1);
    if (tMax[a] > reach) return false;
    cell[a] += step[a];
    const float t = tMax[a];
    tMax[a] += tDelta[a];
    if (hits(enteredFace(a, d[a]), t)) return true;
  }
  return false;
}

}  // namespace

bool rayHitsShape(const BlockShape& shape, core::Vec3 corner, core::Vec3 origin, core::Vec3 direction,
                  float& distance, uint32_t& face, float reach) {
  const float c[3] = {corner.x, corner.y, corner.z};
  const float o[3] = {origin.x, origin.y, origin.z};
  const float d[3] = {direction.x, direction.y, direction.z};
  bool taken = false;
  float best = 0;
  uint32_t bestFace = 5;
  for (uint32_t b = 0; b < shape.count; ++b) {
    const float lo[3] = {c[0] + shape.min[b].x, c[1] + shape.min[b].y, c[2] + shape.min[b].z};
    const float hi[3] = {c[0] + shape.max[b].x, c[1] + shape.max[b].y, c[2] + shape.max[b].z};
    float entry = -kInf, exit = kInf;
    int entryAxis = -1;  // none while no axis bounds the entry
    bool rejected = false;
    for (int a = 0; a < 3; ++a) {
      if (d[a] == 0) {
        if (o[a] < lo[a] || o[a] > hi[a]) rejected = true;
        continue;
      }
      const float t1 = (lo[a] - o[a]) / d[a], t2 = (hi[a] - o[a]) / d[a];
      const float en = std::fmin(t1, t2), ex = std::fmax(t1, t2);
      if (en > entry) entry = en, entryAxis = a;  // ties keep the earlier axis
      if (ex < exit) exit = ex;
    }
    if (rejected || entry > exit || exit < 0 || entry > reach) continue;
    const float dist = std::fmax(entry, 0.0f);
    if (taken && !(dist < best)) continue;
    taken = true;
    best = dist;
    bestFace = (entry <= 0 || entryAxis < 0) ? dominantFace(d) : enteredFace(entryAxis, d[entryAxis]);
  }
  if (taken) {
    distance = best;
    face = bestFace;
  }
  return taken;
}

bool pickBlock(const RegionMap& map, PickResult& out, core::IVec3 offset, core::Vec3 origin,
               core::Vec3 direction, uint8_t mode, float reach) {
  RegionCache cache;
  return walk(out, offset, origin, direction, reach, [&](int32_t x, int32_t y, int32_t z, uint16_t& id) {
    return testBlockAt(map, cache, x, y, z, mode, &id);
  });
}

bool pickBlockInRegion(const Region& region, PickResult& out, core::IVec3 offset, core::Vec3 origin,
                       core::Vec3 direction, uint8_t mode, float reach) {
  return walk(out, offset, origin, direction, reach, [&](int32_t x, int32_t y, int32_t z, uint16_t& id) {
    id = region.blockAtWorld(x, y, z);
    return blockMatchesPickMode(id, mode);
  });
}

}  // namespace world
