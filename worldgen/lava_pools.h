#pragma once
// Lava pools: shallow basins of lava cut into a floor, underground in two depth bands
// and, rarely, on grassy or sandy land. A pool is written whole or not at all: one that
// would be too small or would touch air or water at its sides or below is dropped.

#include <cstdint>

#include "world/chunk.h"
#include "world/gen_features.h"

namespace worldgen {

// The footprint of one pool, chunk-local.
struct LavaPoolShape {
  float centreX = 0, centreZ = 0;  // 0 to 16
  float radius = 0;
  float edgeNoise = 0;  // 0: a circle; above 0 the rim moves out to (1 + edgeNoise) radius
  uint32_t noiseSeed = 0;
};

struct LavaPoolBand {
  int32_t minY, maxY;
  float chance;
};

inline constexpr LavaPoolBand kUpperLavaBand{-32, 0, 0.25f};   // chunk layers -32 and -16
inline constexpr LavaPoolBand kLowerLavaBand{-96, -64, 0.25f};  // chunk layers -96 and -80

// Cuts one pool whose floor is the chunk-local level floorY: the lava surface lies one
// cell below the former floor, 1 to 3 cells deep. Writes nothing and returns false when
// fewer than minCells columns qualify or the pool would leak.
bool placeLavaPool(world::ChunkBlocks& blocks, const LavaPoolShape& shape, int32_t floorY, int32_t minCells);

// Chunk coordinates are block coordinates >> 4.
void deepLavaPools(world::ChunkBlocks& blocks, int32_t cx, int32_t cy, int32_t cz);
void surfaceLavaPools(world::ChunkBlocks& blocks, const world::GenFeatures& features, int32_t cx, int32_t cy,
                      int32_t cz);

}  // namespace worldgen
