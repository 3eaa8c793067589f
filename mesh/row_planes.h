#pragma once
// The gather grid's flags and light as bit rows, one bit a cell, so that face masks, even
// light and column summaries are whole-row operations. Internal to the mesher.

#include <cstdint>

#include "mesh/mesh_grid.h"
#include "mesh/mesh_result.h"

namespace mesh {

// The grid's flags as bit rows: row (x, y) for x, y in -1..16 at [x + 1][y + 1], bit
// z + 1 for z in -1..16. Face masks of all three axes are whole-row operations on them.
// Two rows come from the light bytes: cells whose light is no exception to a face lit
// evenly by open sky (no block light, or the cell holds light back anyway), and the same
// for a face in the dark (light 0, or full sky, which counts as the front's value).
struct RowPlanes {
  enum {
    kPlain,
    kAir,
    kWater,
    kSkywater,
    kLava,
    kNoFaces,  // cells that draw no cube faces: plants, block models, stairs and slabs
    kShaped,
    kClosed,
    kSkyBlocking,
    kSeeThrough,
    kFlagCount,
    kNoBlockLight = kFlagCount,
    kDark,
    kCount
  };
  // 18 rows a line and two spare words, so that four neighbouring rows load at once.
  using Plane = uint32_t[18][20];
  Plane rows[kCount];
  // The fluid rows are all clear: planes kept between chunks need not clear them again
  // for a chunk without fluids, nearly every one.
  bool fluidRowsClear = false;
};

// The fluid family rows matter only where the chunk itself holds a fluid (they are cleared
// otherwise), the closed and sky-blocking rows only inside the chunk.
void buildRowPlanes(const MeshGrid& g, bool fluids, RowPlanes& planes);
// gatherMeshGrid and buildRowPlanes in one pass over the grid, each row's bits made while
// the row is fresh. Fluid rows are built wherever a row holds a fluid.
void gatherMeshGridAndRows(const world::Chunk& centre, const world::Chunk* const* neighbours,
                           const FaceRuleTable& table, MeshGrid& g, RowPlanes& planes);

// Column maps and masks of a non-uniform chunk from its sky-blocking rows.
void columnTopMapsOfRows(const MeshGrid& g, const RowPlanes& planes, MeshResult& result);
// Connectivity of the open cells given as 256 rows along z, row x * 16 + y; left is used up.
int16_t connectivityOfRows(uint16_t (&left)[256]);

}  // namespace mesh
