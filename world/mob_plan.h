#pragma once
// Per-region mob spawn plans, drawn by the world generator and saved with the region.

#include <cstdint>

namespace world {

struct MobPlan {
  uint8_t set = 0;          // 1 once drawn
  uint8_t count = 0;        // mobs of this kind in the region, at most 8
  uint8_t side = 0;         // the region is split into side x side grid cells
  uint8_t cells[8] = {};    // grid cell gx + gz * side of each slot
  uint8_t spawnedMask = 0;  // bit i: slot i has spawned
};

enum MobPlanIndex : int { kCowPlan = 0, kDwarfPlan = 1, kPigPlan = 2 };

// One pending spawn: position relative to the region's lowest corner and the mob kind
// (3 cow, 4 dwarf, 9 pig).
struct MobSpawn {
  float x = 0, y = 0, z = 0;
  uint8_t kind = 0;
};

}  // namespace world
