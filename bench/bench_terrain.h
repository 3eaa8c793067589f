#pragma once
// Generated, lit terrain for the benchmarks that draw or mesh a view of it. Header-only.

#include "core/vec.h"
#include "sim/light.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace benchsupport {

// Chunk columns x0..x1, z0..z1 (inclusive) generated in chunk rows cy0..cy1, then lit over
// the whole regions they touch.
inline void generateLitColumns(world::RegionMap& map, int x0, int x1, int z0, int z1, int cy0, int cy1) {
  for (int rx = core::floorDiv(x0, 16); rx <= core::floorDiv(x1, 16); ++rx)
    for (int rz = core::floorDiv(z0, 16); rz <= core::floorDiv(z1, 16); ++rz) {
      world::Region* r = map.create(rx, 0, rz);
      for (int cx = 0; cx < 16; ++cx)
        for (int cz = 0; cz < 16; ++cz) {
          const int wx = rx * 16 + cx, wz = rz * 16 + cz;
          if (wx < x0 || wx > x1 || wz < z0 || wz > z1) continue;
          for (int cy = cy0; cy <= cy1; ++cy) worldgen::generateRegionChunk(*r, cx, cy, cz);
        }
    }
  sim::ChunkPosSet changed;
  sim::lightArea(map, core::floorDiv(x0, 16) * 256, core::floorDiv(z0, 16) * 256,
                 (core::floorDiv(x1, 16) - core::floorDiv(x0, 16) + 1) * 256,
                 (core::floorDiv(z1, 16) - core::floorDiv(z0, 16) + 1) * 256, changed);
}

}  // namespace benchsupport
