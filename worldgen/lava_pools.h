#pragma once
// Lava pools deep underground and at the surface. Not written yet: both passes leave
// the chunk as it is.

#include <cstdint>

#include "world/chunk.h"
#include "world/gen_features.h"

namespace worldgen {

// Chunk coordinates are block coordinates >> 4.
void deepLavaPools(world::ChunkBlocks& blocks, int32_t cx, int32_t cy, int32_t cz);
void surfaceLavaPools(world::ChunkBlocks& blocks, const world::GenFeatures& features, int32_t cx, int32_t cy,
                      int32_t cz);

}  // namespace worldgen
