#pragma once
// What the three fluid passes (water, lava, skywater) share: the records they produce
// for the caller and for the neighbouring regions, and the id sets common to all three.

#include <cstdint>

#include "core/vec.h"

namespace world {
class Region;
}

namespace sim {

// For the cell at pos, which lies in the neighbouring region: what the sending cell
// across its side offers. side 0..3 is the receiver's side that faces the sender
// (0 -x, 1 +x, 2 -z, 3 +z); 4 means the sender lies directly above.
struct FluidInflowRecord {
  core::IVec3 pos;
  uint8_t side = 0;
  uint8_t level = 0;
  uint8_t toward = 0;
  uint8_t source = 0;  // water only
  uint8_t spreads = 0;
  uint8_t belowKnown = 0;
  friend bool operator==(const FluidInflowRecord&, const FluidInflowRecord&) = default;
};

// For the cell at pos in the neighbouring region: side 4, the sender lies directly below
// and id is its block; sides 0..3, the sender's distance to its nearest fall.
struct FluidCellRecord {
  core::IVec3 pos;
  uint8_t side = 0;
  uint16_t id = 0;
  uint8_t fallDistance = 7;
  friend bool operator==(const FluidCellRecord&, const FluidCellRecord&) = default;
};

// A torch, grass foliage, wheat or cotton that a fluid replaced, with its old id.
struct WashedBlock {
  core::IVec3 pos;
  uint16_t id = 0;
  friend bool operator==(const WashedBlock&, const WashedBlock&) = default;
};

// Result of a flow search: the best distance to a fall through a first step to each side
// 0..3, and the overall best; 7 means none within reach.
struct FlowDistances {
  uint8_t best[4] = {7, 7, 7, 7};
  uint8_t bestAll = 7;
};

// Side offsets of the passes: 0 -x, 1 +x, 2 -z, 3 +z; the opposite of d is d ^ 1.
inline constexpr core::IVec3 kFlowSides[4] = {{-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};

constexpr bool isWaterId(uint16_t id) { return id == 5 || (id >= 40 && id <= 46); }
constexpr bool isLavaId(uint16_t id) { return id >= 48 && id <= 55; }
constexpr bool isSkywaterId(uint16_t id) { return id >= 188 && id <= 195; }
constexpr bool isFluidId(uint16_t id) { return isWaterId(id) || isLavaId(id) || isSkywaterId(id); }

// Torches, grass foliage, wheat and cotton: replaced and reported when a fluid enters.
constexpr bool isWashable(uint16_t id) {
  return (id >= 17 && id <= 21) || (id >= 85 && id <= 93) || (id >= 241 && id <= 248);
}
// Cells that stay as they are when no fluid reaches them: the washable ones and fire.
constexpr bool isKeptByFluid(uint16_t id) { return isWashable(id) || id == 65; }

// The fluids woken by wakeFluidsAround.
inline constexpr uint8_t kWakeWater = 1, kWakeLava = 2, kWakeSkywater = 4, kWakeAllFluids = 7;

// Queues p and its six neighbours for the chosen fluids. A pass queues only what its own
// writes disturb; every other block change (an edit, a blast, fire, another fluid's pass)
// reaches a fluid through this.
void wakeFluidsAround(world::Region& region, core::IVec3 p, uint8_t fluids = kWakeAllFluids);

}  // namespace sim
