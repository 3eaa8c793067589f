#pragma once
// Ore veins: vein blocks gathered per chunk from shared ore cells of 16 blocks. The
// vein tracing is not written yet: gathering finds no blocks.

#include <cstdint>
#include <vector>

#include "world/chunk.h"
#include "world/gen_features.h"

namespace worldgen {

struct OreBlock {
  int32_t x = 0, y = 0, z = 0;  // world block coordinates
  uint16_t block = 0;
};

// The vein blocks of one ore cell, sorted by x, y, z, without duplicates; immutable once
// built and shared.
struct OreCell {
  std::vector<OreBlock> blocks;
};

// Empties the list and fills it with every vein block inside the chunk whose lowest
// corner is (x, y, z).
void gatherOres(std::vector<OreBlock>& out, int32_t x, int32_t y, int32_t z);

// Writes each listed block where the chunk holds stone. With gravelDepth > 0, a block in
// a column whose surface is gravel is written only at y <= floor(height) - gravelDepth.
void placeOreBlocks(world::ChunkBlocks& blocks, const std::vector<OreBlock>& ores,
                    const world::GenFeatures& features, int32_t x, int32_t y, int32_t z, int32_t gravelDepth);

}  // namespace worldgen
