#pragma once
// Visibility cells filled by hand for the walk and geometry-statistics tests.
#include <cstdint>

#include "core/vec.h"
#include "mesh/visibility_walk.h"

namespace meshtest {

// Every chunk of the 4 x 4 x 4 cell gets the face connectivity conn (0: solid).
inline void fillCell(mesh::VisibilityState& vis, core::IVec3 cell, int16_t conn) {
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int z = 0; z < 4; ++z) mesh::storeChunkConnectivity(vis, {4 * cell.x + x, 4 * cell.y + y, 4 * cell.z + z}, conn);
}

// Solid ground in cell rows y -1 and -3 and around the open cave cell (0, -2, 0), which
// has only solid neighbours.
inline void fillSealedCave(mesh::VisibilityState& vis) {
  for (int x = -3; x <= 3; ++x)
    for (int z = -3; z <= 3; ++z) {
      fillCell(vis, {x, -1, z}, 0);
      fillCell(vis, {x, -2, z}, (x == 0 && z == 0) ? 0x7fff : 0);
      fillCell(vis, {x, -3, z}, 0);
    }
}

}  // namespace meshtest
