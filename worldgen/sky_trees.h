#pragma once
// Trees of the sky islands: at most one per 8 x 8 tree cell, on the calm interior of an
// island (not on its outer rim, beside a lake or where the desert rules), with the
// trunk and crown shape of the ground trees. Evaluated per chunk for every tree cell
// whose tree could reach it, so a tree that spans chunks is built alike from each.

#include <cstdint>

#include "world/chunk.h"
#include "worldgen/sky_islands.h"

namespace worldgen {

// Places the trees of the chunk whose corner is (baseX, baseY, baseZ); islands are the
// chunk's kept islands in their order. Writes only cells that hold air.
void growSkyTrees(world::ChunkBlocks& blocks, const SkyIsland* islands, int count, int layer, int32_t baseX,
                  int32_t baseY, int32_t baseZ);

}  // namespace worldgen
