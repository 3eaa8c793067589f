#pragma once
// A mesh job for one chunk of a region, as the workers get it: copies of the chunk and of
// the neighbours the region holds. For the mesher's tests and benchmarks.

#include <memory>

#include "mesh/mesh_chunk.h"
#include "world/region.h"

namespace meshtest {

inline mesh::MeshJob regionMeshJob(const world::Region& region, int cx, int cy, int cz) {
  mesh::MeshJob j;
  j.x = cx, j.y = cy, j.z = cz;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz)
        if (const world::Chunk* c = region.chunkAt(cx + dx, cy + dy, cz + dz))
          j.neighbours[mesh::neighbourIndex(dx, dy, dz)] = std::make_shared<world::Chunk>(*c);
  j.centre = j.neighbours[13];
  return j;
}

}  // namespace meshtest
