#include "worldgen/trees.h"

namespace worldgen {

void placeTrees(world::ChunkBlocks&, const std::vector<CaveSphere>&, int32_t, int32_t, int32_t) {}

void placePlants(world::ChunkBlocks&, const world::GenFeatures&, const std::vector<CaveSphere>&, int32_t, int32_t,
                 int32_t) {}

}  // namespace worldgen
