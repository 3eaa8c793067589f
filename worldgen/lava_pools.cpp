#include "worldgen/lava_pools.h"

namespace worldgen {

void deepLavaPools(world::ChunkBlocks&, int32_t, int32_t, int32_t) {}

void surfaceLavaPools(world::ChunkBlocks&, const world::GenFeatures&, int32_t, int32_t, int32_t) {}

}  // namespace worldgen
