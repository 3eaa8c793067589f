#pragma once
// The visible cube faces of a chunk as plane rows, axis by axis, from the gather grid's
// bit rows. Internal to the mesher.

#include <cstdint>

#include "mesh/face_rules.h"
#include "mesh/mesh_grid.h"
#include "mesh/row_planes.h"

namespace mesh {

// The visible faces of one axis as plane rows: rows[side][c][r] bit k for the face of
// cell c along the axis (plane c on the negative side, c + 1 on the positive one).
struct FaceMasks {
  uint16_t rows[2][16][16];
  uint16_t filled[2][16];  // bit r: rows[side][c][r] holds a face
  uint16_t any[2];         // bit c: cell layer c has a face on that side
};

// The visible faces of all three axes; fluids tells whether the chunk holds any (the
// family rules are skipped otherwise).
void computeFaceMasks(const MeshGrid& g, const FaceRuleTable& t, const RowPlanes& pl, bool fluids,
                      FaceMasks (&m)[3]);

}  // namespace mesh
