#pragma once
// Trees and plants on the generated surface. Not written yet: both passes leave the
// chunk as it is.

#include <cstdint>
#include <vector>

#include "world/chunk.h"
#include "world/gen_features.h"
#include "worldgen/caves.h"

namespace worldgen {

// Logs and leaves of every tree that reaches the chunk whose lowest corner is (x, y, z).
void placeTrees(world::ChunkBlocks& blocks, const std::vector<CaveSphere>& spheres, int32_t x, int32_t y,
                int32_t z);

// Grass foliage on the chunk's grass.
void placePlants(world::ChunkBlocks& blocks, const world::GenFeatures& features,
                 const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z);

}  // namespace worldgen
