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
#include "worldgen/gen_blocks.h"
#include "worldgen/noise.h"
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

// The blocks of one tree whose ground cell is (tx, g, tz), with a trunk of T logs, in
// the order they are built: put(x, y, z, id) for the logs from g + 1 up, then the three
// crown layers of 5 x 5 leaves (each corner present on about half the trees), then the
// 3 x 3 top. The generator's trees and a grown sapling's share it.
template <class Put>
void forEachTreeBlock(int32_t tx, int32_t g, int32_t tz, int32_t T, Put&& put) {
  for (int32_t ty = g + 1; ty <= g + T; ++ty) put(tx, ty, tz, kLog);
  bool corner[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) corner[i][j] = (cellHash2(tx - 2 + 4 * i, tz - 2 + 4 * j, 0x43dca1a2u) & 1u) != 0;
  for (int32_t ty = g + T - 2; ty <= g + T; ++ty)
    for (int dx = -2; dx <= 2; ++dx)
      for (int dz = -2; dz <= 2; ++dz) {
        if (dx == 0 && dz == 0) continue;
        if ((dx == -2 || dx == 2) && (dz == -2 || dz == 2) && !corner[dx > 0][dz > 0]) continue;
        put(tx + dx, ty, tz + dz, kLeaves);
      }
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) put(tx + dx, g + T + 1, tz + dz, kLeaves);
}

// Logs and leaves of every tree that reaches the chunk whose lowest corner is (x, y, z),
// written only into air; blocks outside the chunk are left to their own chunk.
void placeTrees(world::ChunkBlocks& blocks, const std::vector<CaveSphere>& spheres, int32_t x, int32_t y,
                int32_t z);

// Grass foliage on the chunk's grass.
void placePlants(world::ChunkBlocks& blocks, const world::GenFeatures& features,
                 const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z);

}  // namespace worldgen
