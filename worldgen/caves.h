#pragma once
// Caves: carve spheres (axis-aligned ellipsoids) built once per cave cell of 96 blocks
// and kept in the shared caves cache. Three shapes: worm tunnels (random walks of 85 to
// 112 steps that may split once), rooms (one flat ellipsoid where a tunnel system
// starts) and caverns (walks whose every step is a column of thin discs). Some caverns
// hold water cells, single blocks of their upper wall that become water. Per chunk the
// generator gathers the spheres and water cells that can touch it and carves the
// spheres into its blocks; trees and plants read the same sphere list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "world/chunk.h"
#include "world/gen_features.h"
#include "worldgen/noise.h"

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

// The caves of one 96-block cave cell; immutable once built and shared. Its spheres
// may reach far beyond the cell's box.
struct CaveCell {
  std::vector<CaveSphere> spheres;  // in generation order
  std::vector<SphereGroup> groups;  // one per worm system and per cavern
  std::vector<CaveWaterCell> waterCells;
  float bounds[6] = {};  // min x, y, z, max x, y, z of all sphere extents; 0 without spheres

  size_t heapBytes() const {
    return spheres.capacity() * sizeof(CaveSphere) + groups.capacity() * sizeof(SphereGroup) +
           waterCells.capacity() * sizeof(CaveWaterCell);
  }
};

// The cell from the shared caves cache, built on a miss (the first inserted wins).
std::shared_ptr<const CaveCell> caveCellFor(int32_t cx, int32_t cy, int32_t cz);

// Drops this thread's references to the cave cells of its recent chunks.
void releaseThreadCaveCells();

// Builds the cell from nothing; what caveCellFor stores.
void buildCaveCell(CaveCell& cell, int32_t cx, int32_t cy, int32_t cz);

// Empties both lists and fills them for the chunk whose lowest corner is (x, y, z):
// the water cells inside the chunk and every sphere that meets the chunk's box widened
// by 3 blocks sideways and 16 blocks up and down.
void gatherCaves(std::vector<CaveSphere>& spheres, std::vector<CaveWaterCell>& water, int32_t x, int32_t y,
                 int32_t z);

// Removes stone, grass and dirt inside the spheres from the chunk's blocks.
void carveCaves(world::ChunkBlocks& blocks, const world::GenFeatures& features,
                const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z);

// Whether the sphere carves block (x, y, z) of a column whose terrain height is
// columnHeight, by the carving rule: inside the ellipsoid, not in its lowest 30 %, and
// below the column's ceiling (4 under the top below sea level, else the margin). The
// block's id is the caller's business.
bool sphereCarves(const CaveSphere& s, int32_t x, int32_t y, int32_t z, float columnHeight);

// The building blocks of a cave cell, open for tests.
void seedWormCaves(CaveCell& cell, int32_t sx, int32_t sy, int32_t sz);
void seedCaverns(CaveCell& cell, int32_t sx, int32_t sy, int32_t sz);
void traceWorm(GenRandom& stream, CaveCell& cell, int32_t start, int32_t length, float x, float y, float z,
               float width, float yaw, float pitch, float verticalRatio, float scale, float margin);
void traceCavern(GenRandom& stream, CaveCell& cell, float x, float y, float z, float width, float yaw, float pitch,
                 float scale);
void placeCaveWater(CaveCell& cell, uint32_t first, int32_t sx, int32_t sy, int32_t sz);
void closeSphereGroup(CaveCell& cell, uint32_t first);

// Depth factor of a sub-cell of 48 blocks: 1 from y 0 up, falling to 0.125 at 512
// below. Deep caves are rarer (counts times g) and wider (radii times cbrt(1/g)).
float caveDepthFactor(int32_t sy);

}  // namespace worldgen
