#include "world/placement.h"

#include <cmath>

#include "world/block_table.h"

namespace world {
namespace {

constexpr bool inRange(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }

bool isWater(uint16_t id) { return id == 5 || inRange(id, 40, 46); }
bool isLava(uint16_t id) { return inRange(id, 48, 55); }
bool isSkywater(uint16_t id) { return inRange(id, 188, 195); }
bool isFluid(uint16_t id) { return isWater(id) || isLava(id) || isSkywater(id); }
bool isFlowingLevel(uint16_t id) { return inRange(id, 40, 46) || inRange(id, 49, 55) || inRange(id, 189, 195); }

constexpr uint16_t kFire = 65;
constexpr uint16_t kGrassFoliage = 85;

// Facing index within an oriented family (0 base, 1 _nx, 2 _pz, 3 _nz) by yaw quadrant.
uint8_t facingAlongLook(uint8_t q) {
  switch (q) {
    case 2: return 1;
    case 3: return 2;
    case 1: return 3;
    default: return 0;
  }
}
uint8_t facingTowardPlacer(uint8_t q) {
  switch (q) {
    case 2: return 0;
    case 1: return 2;
    case 3: return 3;
    default: return 1;
  }
}

// Top or bottom face: upper for a click from below, lower from above, the request's
// flag on a side.
bool placesUpper(uint8_t face, bool upperHalf) { return face == 0 ? true : face == 5 ? false : upperHalf; }

uint16_t verticalSlabVariant(uint16_t id, uint8_t face, uint8_t q, bool upperHalf, uint16_t clickedId) {
  const uint16_t base = static_cast<uint16_t>(126 + 4 * ((id - 126) / 4));
  if (inRange(clickedId, 126, 137)) {
    // Continuing a vertical slab keeps its facing when stacked on it or set in its plane.
    const uint8_t t = (clickedId - 126) & 3;
    const bool inPlane = t < 2 ? (face == 1 || face == 3) : (face == 2 || face == 4);
    if (face == 0 || face == 5 || inPlane) return static_cast<uint16_t>(base + t);
  }
  switch (face) {
    case 1: return static_cast<uint16_t>(base + 2);
    case 2: return base;
    case 3: return static_cast<uint16_t>(base + 3);
    case 4: return static_cast<uint16_t>(base + 1);
    default: return static_cast<uint16_t>(base + (facingAlongLook(q) ^ (upperHalf ? 0 : 1)));
  }
}

// 68 + round((yaw + 90) / 22.5) mod 16, halves away from zero. The reduction works on
// the rounded step so the half steps of negative yaws keep their direction, and it
// stays defined for any finite yaw.
uint16_t signVariant(float yaw) {
  float n = std::round((yaw + 90.0f) / 22.5f);
  if (!std::isfinite(n)) n = 4.0f;  // no usable yaw: as yaw 0
  int k = static_cast<int>(std::fmod(n, 16.0f));
  if (k < 0) k += 16;
  return static_cast<uint16_t>(68 + k);
}

}  // namespace

bool isPlaceable(uint16_t id) {
  // Ids past the block table do not exist as blocks: the chunk codec refuses them, and
  // one in a chunk would make every client drop the whole batch it came in.
  if (id == 0 || id >= kBlockIdCount) return false;
  if (isFlowingLevel(id)) return false;
  return id != 197 && id != 171 && id != 172;
}

bool fluidCanReplace(uint16_t incoming, uint16_t present) {
  if (!(present == 0 || isFluid(present) || present == kFire || present == kGrassFoliage)) return false;
  if (isWater(incoming)) return !isLava(present) && !isSkywater(present);
  if (isLava(incoming)) return !isWater(present) && !isSkywater(present);
  if (isSkywater(incoming)) return !isWater(present) && !isLava(present);
  if (incoming == kFire) return present == 0 || present == kFire || present == kGrassFoliage;
  return true;
}

uint8_t yawQuadrant(float yaw) {
  if (!std::isfinite(yaw)) return 4;
  float a = std::fmod(yaw, 360.0f);
  if (a < 0) a += 360.0f;
  if (a < 45.0f) return 4;
  if (a < 135.0f) return 3;
  if (a < 225.0f) return 2;
  if (a < 315.0f) return 1;
  return 4;
}

uint16_t placementVariant(uint16_t id, uint8_t face, uint8_t quadrant, bool upperHalf, uint16_t clickedId,
                          bool leftHinge, float yaw) {
  if (face > 5) face = 5;
  if (quadrant < 1 || quadrant > 4) quadrant = 4;
  if (inRange(id, 17, 21)) {
    // A torch hangs on the wall of the clicked block or stands on it, never below it.
    constexpr uint16_t kTorchByFace[6] = {0, 21, 19, 20, 18, 17};
    return kTorchByFace[face];
  }
  if (inRange(id, 126, 137)) return verticalSlabVariant(id, face, quadrant, upperHalf, clickedId);
  if (inRange(id, 120, 125)) {
    const uint16_t base = static_cast<uint16_t>(120 + 2 * ((id - 120) / 2));
    return static_cast<uint16_t>(base + (placesUpper(face, upperHalf) ? 1 : 0));
  }
  if (inRange(id, 96, 119)) {
    const uint16_t base = static_cast<uint16_t>(96 + 8 * ((id - 96) / 8));
    return static_cast<uint16_t>(base + (placesUpper(face, upperHalf) ? 4 : 0) + facingAlongLook(quadrant));
  }
  if (inRange(id, 68, 83)) return signVariant(yaw);
  if (inRange(id, 200, 207)) return static_cast<uint16_t>(200 + facingAlongLook(quadrant));
  if (inRange(id, 209, 240)) return static_cast<uint16_t>(209 + facingAlongLook(quadrant) + (leftHinge ? 0 : 8));
  if (id == 6 || id == 26 || id == 27) {
    if (face == 0 || face == 5) return 6;
    return (face == 1 || face == 3) ? 27 : 26;
  }
  if (inRange(id, 28, 39)) {
    constexpr uint16_t kDirecaByFace[6] = {34, 38, 30, 36, 28, 32};
    return kDirecaByFace[face];
  }
  // Machines face the placer and are placed idle.
  if (inRange(id, 61, 64) || inRange(id, 144, 147)) return static_cast<uint16_t>(61 + facingTowardPlacer(quadrant));
  if (inRange(id, 149, 156)) return static_cast<uint16_t>(149 + facingTowardPlacer(quadrant));
  if (inRange(id, 167, 170)) return static_cast<uint16_t>(167 + facingTowardPlacer(quadrant));
  return id;
}

uint16_t mergeSlabs(uint16_t placed, uint16_t present) {
  if (inRange(placed, 120, 125) && inRange(present, 120, 125)) {
    const int m = (placed - 120) / 2;
    return m == (present - 120) / 2 ? static_cast<uint16_t>(138 + m) : 0;
  }
  if (inRange(placed, 126, 137) && inRange(present, 126, 137)) {
    const int m = (placed - 126) / 4;
    return m == (present - 126) / 4 ? static_cast<uint16_t>(141 + m) : 0;
  }
  return 0;
}

bool hasBlockEntity(uint16_t id) {
  return id == 8 || inRange(id, 61, 64) || inRange(id, 144, 147) || inRange(id, 149, 156) ||
         inRange(id, 167, 170);
}

bool blockMatchesPickMode(uint16_t id, uint8_t mode) {
  switch (mode) {
    case 1:
      return id != 0 && !isFluid(id) && id != kFire && id != kGrassFoliage;
    case 2:
      return id != 0 && !isFlowingLevel(id);
    case 3:
      return id != 0 && !isFluid(id) && id != kFire && id != kGrassFoliage && !inRange(id, 17, 21) &&
             !inRange(id, 68, 83) && !inRange(id, 86, 93) && !inRange(id, 241, 248);
    case 4:
      return id != 0;
    default:
      return id != 0 && !isFluid(id);
  }
}

}  // namespace world
