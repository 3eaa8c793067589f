#include "worldgen/ores.h"

#include <cmath>

#include "worldgen/gen_blocks.h"

namespace worldgen {

void gatherOres(std::vector<OreBlock>& out, int32_t, int32_t, int32_t) { out.clear(); }

void placeOreBlocks(world::ChunkBlocks& blocks, const std::vector<OreBlock>& ores,
                    const world::GenFeatures& features, int32_t x, int32_t y, int32_t z, int32_t gravelDepth) {
  for (const OreBlock& o : ores) {
    const int lx = o.x - x, ly = o.y - y, lz = o.z - z;
    if (static_cast<unsigned>(lx) > 15 || static_cast<unsigned>(ly) > 15 || static_cast<unsigned>(lz) > 15) continue;
    uint16_t& cell = blocks[world::cellIndex(lx, ly, lz)];
    if (cell != kStone) continue;
    const int column = lx * 16 + lz;
    if (gravelDepth > 0 && features.surfaceBlock[column] == kGravel &&
        o.y > static_cast<int32_t>(std::floor(features.height[column])) - gravelDepth)
      continue;
    cell = o.block;
  }
}

}  // namespace worldgen
