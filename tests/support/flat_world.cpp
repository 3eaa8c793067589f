/*
 * Builds small test worlds by writing blocks and chunks straight into regions. makeFlatWorld
 * stacks two fillLayers calls per region, while the box helpers work in world or chunk coordinates
 * across regions.
 */
#include "tests/support/flat_world.h"

#include <algorithm>

#include "world/world_access.h"

namespace testsupport {

void fillLayers(world::Region& region, int32_t y0, int32_t y1, uint16_t id) {
  const int32_t base = region.baseY();
  // Clamped to the region's 256 layers; a range wholly outside leaves hi below lo and fills
  // nothing.
  const int32_t lo = std::max(y0, base), hi = std::min(y1, base + 255);
  for (int32_t y = lo; y <= hi; ++y) {
    const int ly = y - base;
    // A whole layer of chunks inside the range becomes uniform at once.
    if ((ly & 15) == 0 && y + 15 <= hi) {
      for (int cx = 0; cx < 16; ++cx)
        for (int cz = 0; cz < 16; ++cz) region.getOrCreateChunk(cx, ly >> 4, cz).setUniformBlock(id);
      // With the loop's own increment this moves on 16 layers, to the next chunk boundary.
      y += 15;
      continue;
    }
    for (int cx = 0; cx < 16; ++cx)
      for (int cz = 0; cz < 16; ++cz) {
        world::Chunk& c = region.getOrCreateChunk(cx, ly >> 4, cz);
        // Partly covered chunks are written cell by cell, which keeps their other layers.
        world::ChunkBlocks& b = c.mutableBlocks();
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z) b[world::cellIndex(x, ly & 15, z)] = id;
      }
  }
  for (auto& c : region.chunks)
    if (c) c->compact();
}

void createAllChunks(world::Region& region) {
  for (int cx = 0; cx < 16; ++cx)
    for (int cy = 0; cy < 16; ++cy)
      for (int cz = 0; cz < 16; ++cz) region.getOrCreateChunk(cx, cy, cz);
}

void put(world::RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t id) {
  world::setBlockAt(map, x, y, z, id);
}

void makeFlatWorld(world::RegionMap& map, int rx0, int rx1, int rz0, int rz1, int32_t groundY, int ry) {
  for (int rx = rx0; rx <= rx1; ++rx)
    for (int rz = rz0; rz <= rz1; ++rz) {
      world::Region* r = map.find(rx, ry, rz);
      // An existing region is reused, so its blocks above groundY stay as they were.
      if (!r) r = map.create(rx, ry, rz);
      // With base 0 and groundY 64 this covers y 0 to 63, four uniform chunk layers; the grass
      // then takes one layer of the fifth.
      fillLayers(*r, r->baseY(), groundY - 1, 1);
      fillLayers(*r, groundY, groundY, 2);
    }
}

void addChunks(world::RegionMap& map, core::IVec3 minChunk, core::IVec3 maxChunk) {
  for (int32_t cx = minChunk.x; cx <= maxChunk.x; ++cx)
    for (int32_t cy = minChunk.y; cy <= maxChunk.y; ++cy)
      for (int32_t cz = minChunk.z; cz <= maxChunk.z; ++cz) {
        // The shift rounds down and the mask stays in 0 to 15, so chunk -1 is slot 15 of region
        // -1.
        world::Region* r = map.find(cx >> 4, cy >> 4, cz >> 4);
        if (!r) r = map.create(cx >> 4, cy >> 4, cz >> 4);
        r->getOrCreateChunk(cx & 15, cy & 15, cz & 15);
      }
}

void fillBox(world::RegionMap& map, core::IVec3 min, core::IVec3 max, uint16_t id) {
  for (int32_t x = min.x; x <= max.x; ++x)
    for (int32_t y = min.y; y <= max.y; ++y)
      for (int32_t z = min.z; z <= max.z; ++z) world::setBlockAt(map, x, y, z, id);
}

}  // namespace testsupport
