#pragma once
// Collision view of the chunks just outside a region: a grid of 18 x 18 x 18 chunk
// positions (-1..16 relative to the region on each axis) holding which cells are solid.

#include <cstdint>
#include <unordered_map>

namespace world {

struct BorderSolidChunk {
  uint8_t kind = 0;        // 1 the whole chunk is solid, 2 per-cell bits, else nothing solid
  uint64_t bits[64] = {};  // bit (y & 15) << 8 | (z & 15) << 4 | (x & 15): a full solid cell
};

// Index of a chunk position cx, cy, cz (each -1..16) in the border grid.
constexpr uint16_t borderChunkIndex(int cx, int cy, int cz) {
  return static_cast<uint16_t>((cx + 1) + 18 * (cy + 1) + 324 * (cz + 1));
}

using BorderCache = std::unordered_map<uint16_t, BorderSolidChunk>;

}  // namespace world
