/*
 * Decides which of a block's six faces are drawn against a neighbour and condenses each id into
 * flag bits. The table builder runs both decisions over ids below 256, then checks that flags
 * alone give the same answer for plain, air and same-family fluid pairs. The result is built once
 * and shared; larger ids are computed on demand.
 */
#include "mesh/face_rules.h"

#include <mutex>

#include "core/log.h"
#include "world/block_shape.h"

namespace mesh {

bool blockDoesNotHide(uint32_t id) {
  if (id == 0 || isFluid(id)) return true;
  if (id == 157 || id == 158 || id == 7 || id == 208 || id == 199 || id == 65 || id == 85) return true;
  if (isBed(id) || isTorch(id) || isSign(id) || isWheat(id) || isShaped(id) || isDoor(id) || isCotton(id)) return true;
  return id == 249 || id == 198 || id == 171 || id == 172;
}

// Bit n of the result is one eighth of the cube: bit 0 of n picks the x half, bit 1 the y half,
// bit 2 the z half. Id 96 gives 0x33 | 0xAA = 0xBB, which leaves octants 2 and 6 open.
uint8_t blockOctants(uint32_t id) {
  constexpr uint8_t kQ[4] = {0xAA, 0x55, 0xF0, 0x0F};
  if (id >= 96 && id <= 119) return static_cast<uint8_t>(((id & 4) ? 0xCC : 0x33) | kQ[id % 4]);
  if (id >= 120 && id <= 125) return (id & 1) ? 0xCC : 0x33;
  // The first group of four starts at 126, where id % 4 is 2, so the xor maps 126..129 to 0..3.
  if (id >= 126 && id <= 137) return kQ[(id % 4) ^ 2];
  if (id == 171 || isBed(id)) return 0x33;
  return 0xFF;
}

uint16_t blockFaceFlags(uint32_t id) {
  const bool hides = !blockDoesNotHide(id);
  uint16_t f = 0;
  if (hides && id != kTilledDirt) f |= kFlagPlain;
  if (id == 0) f |= kFlagAir;
  if (!hides) f |= kFlagSeeThrough;
  if (id < 65536 && world::passesLight(static_cast<uint16_t>(id))) f |= kFlagLightPasses;
  if (hides || isLava(id)) f |= kFlagClosed;
  if ((hides || id == 7 || id == 208 || isLava(id) || (id >= 96 && id <= 125)) && id != 157 && id != 158)
    f |= kFlagSkyBlocking;
  if (id == kTilledDirt) f |= kFlagTilled;
  if (isTorch(id) || isSign(id) || id == 199 || isBed(id) || isDoor(id)) f |= kFlagModel;
  if (id == 85 || isWheat(id) || isCotton(id)) f |= kFlagPlant;
  if (isShaped(id)) f |= kFlagShaped;
  if (id == 120 || id == 122 || id == 124 || (id >= 96 && id <= 119 && !(id & 4))) f |= kFlagLowerHalf;
  if (isWaterFamily(id)) f |= kFlagWaterFamily;
  if (isSkywaterFamily(id)) f |= kFlagSkywaterFamily;
  if (isLava(id)) f |= kFlagLavaFamily;
  return f;
}

bool fluidFaceShows(uint32_t a, uint32_t b) {
  if (b == 0 || b == 7 || b == 208 || b == 157 || b == 158 || b == 85 || isDoor(b) || isBed(b) || b == 199 ||
      isTorch(b) || isSign(b) || b == 65 || isWheat(b) || b == 171 || b == 172 || isCotton(b))
    return true;
  // Where two fluid families meet sideways, just one draws the shared plane: lava against both
  // others, skywater against water.
  if (isLava(a) && (isWaterFamily(b) || isSkywaterFamily(b))) return true;
  return isSkywaterFamily(a) && isWaterFamily(b);
}

bool faceRule(uint32_t a, uint32_t b, int d) {
  if (a == 0 || a == 85 || isDoor(a) || isBed(a) || a == 199 || isTorch(a) || isSign(a) || isWheat(a) ||
      isCotton(a) || isShaped(a) || a == 171 || a == 172)
    return false;
  if (a == 65) return true;
  const bool fluid = isFluid(a);
  if (!fluid) {
    // The top of tilled dirt is lowered, so it shows under any neighbour, and non-fluid blocks
    // above or beside it show the face turned to it.
    if (a == kTilledDirt && d == 3) return true;
    if (b == kTilledDirt && d == 2) return true;
    if (b == kTilledDirt && d != 2 && d != 3 && a != kTilledDirt) return true;
  }
  // This must precede the tests on b: a fluid's top can sit below the cell's edge, so it shows
  // even under a solid block.
  if (fluid && d == 3) return !sameFluidFamily(a, b);
  // Hidden only if b fills all four octants touching the face. With b = 96, d = 1 leaves 0x55 &
  // ~0xBB = 0x44 and shows; d = 0 leaves 0 and does not.
  if (isShaped(b)) return (kFaceOctants[d ^ 1] & ~blockOctants(b)) != 0;
  if (a == b && (a == 157 || a == 158 || a == 198 || a == 249)) return false;
  if (fluid) return fluidFaceShows(a, b);
  return blockDoesNotHide(b);
}

void buildFaceRuleTable(FaceRuleTable& t) {
  t.shortcut = 1;
  for (uint32_t i = 0; i < 256; ++i) t.flags[i] = static_cast<int16_t>(blockFaceFlags(i));
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t j = 0; j < 256; ++j) {
      uint8_t bits = 0;
      for (int d = 0; d < 6; ++d)
        if (faceRule(i, j, d)) bits |= static_cast<uint8_t>(1 << d);
      t.faces[i][j] = bits;
    }
  for (uint32_t i = 0; i < 256 && t.shortcut; ++i)
    for (uint32_t j = 0; j < 256; ++j) {
      const bool plainI = t.flags[i] & kFlagPlain, plainJ = t.flags[j] & kFlagPlain;
      // The value 63 is all six direction bits. One broken pair clears shortcut, which also ends
      // the outer loop, and meshChunk then has every pair looked up.
      const bool broken = (i == 0 && t.faces[i][j] != 0) || (plainI && plainJ && t.faces[i][j] != 0) ||
                          (plainI && j == 0 && t.faces[i][j] != 63);
      if (broken) {
        t.shortcut = 0;
        core::logLine("mesher: block %u against %u breaks the PLAIN/AIR shortcut", i, j);
        break;
      }
    }
  constexpr uint16_t kFamilies = kFlagWaterFamily | kFlagSkywaterFamily | kFlagLavaFamily;
  for (uint32_t i = 0; i < 256 && t.shortcut; ++i)
    for (uint32_t j = 0; j < 256; ++j)
      if ((t.flags[i] & t.flags[j] & kFamilies) && t.faces[i][j] != 0) {
        t.shortcut = 0;
        core::logLine("mesher: fluid %u against %u breaks the family shortcut", i, j);
        break;
      }
}

const FaceRuleTable& faceRuleTable() {
  static FaceRuleTable table;
  static std::once_flag once;
  // Threads racing on the first call wait here until the table is complete, so later reads need no
  // lock.
  std::call_once(once, [] { buildFaceRuleTable(table); });
  return table;
}

}  // namespace mesh
