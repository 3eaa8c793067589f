#pragma once
// Trees and plants on the generated surface. Trees stand on grass, at most one in every
// 8 x 8 block tree cell, at a column and with a chance decided per cell from the
// terrain column there; every chunk a tree reaches rebuilds it from the cell alone, so
// a tree across a chunk or region border is the same on both sides. Plants are grass
// foliage on the grass of flagged columns.

#include <cstdint>
#include <vector>

#include "world/chunk.h"
#include "world/gen_features.h"
#include "worldgen/caves.h"
#include "worldgen/terrain.h"

namespace worldgen {

// The tree of one tree cell (cell (kx, kz) covers x from 8 kx to 8 kx + 7, z alike).
struct TreeSite {
  bool hasTree = false;
  int32_t x = 0, z = 0;  // the tree column, 1 to 6 blocks into the cell
  TerrainColumn column;  // the tree column's terrain after river carving
};

TreeSite treeSite(int32_t kx, int32_t kz);

// The tree column's highest solid cell: floor(height), or in a column with an overhang
// band the first solid cell searched downward through the band.
int32_t treeGroundLevel(const TreeSite& site);

// Trunk length of the cell's tree, 4 to 6.
int32_t treeTrunkLength(int32_t kx, int32_t kz);

// Logs and leaves of every tree that reaches the chunk whose lowest corner is (x, y, z),
// written only into air; blocks outside the chunk are left to their own chunk.
void placeTrees(world::ChunkBlocks& blocks, const std::vector<CaveSphere>& spheres, int32_t x, int32_t y,
                int32_t z);

// Grass foliage on the chunk's grass.
void placePlants(world::ChunkBlocks& blocks, const world::GenFeatures& features,
                 const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z);

}  // namespace worldgen
