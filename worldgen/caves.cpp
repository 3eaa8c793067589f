#include "worldgen/caves.h"

namespace worldgen {

void gatherCaves(std::vector<CaveSphere>& spheres, std::vector<CaveWaterCell>& water, int32_t, int32_t,
                 int32_t) {
  spheres.clear();
  water.clear();
}

void carveCaves(world::ChunkBlocks&, const world::GenFeatures&, const std::vector<CaveSphere>&, int32_t, int32_t,
                int32_t) {}

}  // namespace worldgen
