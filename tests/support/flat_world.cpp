#include "tests/support/flat_world.h"

#include <algorithm>

#include "world/world_access.h"

namespace testsupport {

void fillLayers(world::Region& region, int32_t y0, int32_t y1, uint16_t id) {
  const int32_t base = region.baseY();
  const int32_t lo = std::max(y0, base), hi = std::min(y1, base + 255);
  for (int32_t y = lo; y <= hi; ++y) {
    const int ly = y - base;
    // A whole layer of chunks inside the range becomes uniform at once.
    if ((ly & 15) == 0 && y + 15 <= hi) {
      for (int cx = 0; cx < 16; ++cx)
        for (int cz = 0; cz < 16; ++cz) region.getOrCreateChunk(cx, ly >> 4, cz).setUniformBlock(id);
      y += 15;
      continue;
    }
    for (int cx = 0; cx < 16; ++cx)
      for (int cz = 0; cz < 16; ++cz) {
        world::Chunk& c = region.getOrCreateChunk(cx, ly >> 4, cz);
        world::ChunkBlocks& b = c.mutableBlocks();
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z) b[world::cellIndex(x, ly & 15, z)] = id;
      }
  }
  for (auto& c : region.chunks)
    if (c) c->compact();
}

void put(world::RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t id) {
  world::setBlockAt(map, x, y, z, id);
}

void makeFlatWorld(world::RegionMap& map, int rx0, int rx1, int rz0, int rz1, int32_t groundY, int ry) {
  for (int rx = rx0; rx <= rx1; ++rx)
    for (int rz = rz0; rz <= rz1; ++rz) {
      world::Region* r = map.find(rx, ry, rz);
      if (!r) r = map.create(rx, ry, rz);
      fillLayers(*r, r->baseY(), groundY - 1, 1);
      fillLayers(*r, groundY, groundY, 2);
    }
}

}  // namespace testsupport
