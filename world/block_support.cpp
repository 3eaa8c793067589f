#include "world/block_support.h"

#include "world/block_shape.h"

namespace world {
namespace {

constexpr bool inRange(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }

bool isBed(uint16_t id) { return inRange(id, 200, 207); }
bool isDoor(uint16_t id) { return inRange(id, 209, 240); }
bool isPile(uint16_t id) { return id == 171 || id == 172; }
bool isCrop(uint16_t id) { return inRange(id, 86, 93) || inRange(id, 241, 248); }
bool isShaped(uint16_t id) { return inRange(id, 96, 137); }  // stairs, slabs, vertical slabs

// Octants of a cell on one of its faces, named by the direction out of the cell.
uint8_t faceOctants(core::IVec3 d) {
  if (d.y > 0) return 204;
  if (d.y < 0) return 51;
  if (d.x > 0) return 240;
  if (d.x < 0) return 15;
  if (d.z > 0) return 170;
  if (d.z < 0) return 85;
  return 255;
}

}  // namespace

bool needsSupport(uint16_t id) {
  return inRange(id, 17, 21) || inRange(id, 68, 83) || id == 85 || isCrop(id) || isPile(id) || id == 199 ||
         isBed(id) || isDoor(id);
}

core::IVec3 supportOffset(uint16_t id) {
  if (id == 85 || inRange(id, 68, 83) || isCrop(id) || isPile(id) || id == 199 || id == 17) return {0, -1, 0};
  switch (id) {
    case 18: return {-1, 0, 0};
    case 19: return {1, 0, 0};
    case 20: return {0, 0, -1};
    case 21: return {0, 0, 1};
    default: break;
  }
  if (isDoor(id)) return id <= 224 ? core::IVec3{0, 1, 0} : core::IVec3{0, -1, 0};
  if (isBed(id)) {
    // Foot and head point at each other along the bed's facing.
    constexpr core::IVec3 kDir[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    const core::IVec3 d = kDir[id & 3];
    return id <= 203 ? d : core::IVec3{-d.x, -d.y, -d.z};
  }
  return {0, 0, 0};
}

bool isSupportedBy(uint16_t id, uint16_t supporter) {
  if (isDoor(id)) return supporter == (id <= 224 ? id + 16 : id - 16);
  if (isBed(id)) return supporter == (id <= 203 ? id + 4 : id - 4);
  if (isPile(id) && isPile(supporter)) return supporter == 172;
  if (id == 85 || id == 199) return supporter == 2 || supporter == 3 || supporter == 94 || supporter == 95;
  if (isCrop(id)) return supporter == 95;
  if (!isShaped(supporter)) return isFullSupport(supporter);
  // A shaped supporter holds with a whole face toward the block: the face of the
  // supporter pointing back at the supported cell.
  const core::IVec3 o = supportOffset(id);
  const uint8_t face = faceOctants({-o.x, -o.y, -o.z});
  return (collisionMask(supporter) & face) == face;
}

bool isFullSupport(uint16_t id) {
  if (id == 0 || id == 5 || inRange(id, 40, 46) || inRange(id, 48, 55) || inRange(id, 188, 195)) return false;
  if (id == 65 || id == 85 || inRange(id, 17, 21) || inRange(id, 68, 83) || inRange(id, 86, 93)) return false;
  if (id == 199 || isBed(id) || isShaped(id) || inRange(id, 209, 248) || isPile(id)) return false;
  return true;
}

}  // namespace world
