#pragma once
// Caves: carve spheres gathered per chunk from shared cave cells of 96 blocks, and the
// water cells that some caves hold. The cave pass itself is not written yet: gathering
// finds no spheres and no water, carving changes nothing.

#include <cstdint>
#include <vector>

#include "world/chunk.h"
#include "world/gen_features.h"

namespace worldgen {

struct CaveSphere {
  float x = 0, y = 0, z = 0;  // centre, world block coordinates
  float radiusH = 0;          // along x and z
  float radiusV = 0;          // along y
  float surfaceMargin = 0;    // blocks below the terrain surface the sphere may not carve
};

// Bounds of a run of consecutive spheres of one cell.
struct SphereGroup {
  uint32_t first = 0, count = 0;
  float minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0;
};

struct CaveWaterCell {
  int32_t x = 0, y = 0, z = 0;
};

// The caves of one 96-block cave cell; immutable once built and shared.
struct CaveCell {
  std::vector<CaveSphere> spheres;
  std::vector<SphereGroup> groups;
  std::vector<CaveWaterCell> waterCells;
  float bounds[6] = {};  // min x, y, z, max x, y, z of all sphere extents
};

// Empties both lists and fills them for the chunk whose lowest corner is (x, y, z).
void gatherCaves(std::vector<CaveSphere>& spheres, std::vector<CaveWaterCell>& water, int32_t x, int32_t y,
                 int32_t z);

// Removes stone, grass and dirt inside the spheres from the chunk's blocks.
void carveCaves(world::ChunkBlocks& blocks, const world::GenFeatures& features,
                const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z);

}  // namespace worldgen
