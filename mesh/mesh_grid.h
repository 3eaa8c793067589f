#pragma once
// A mesh job and the padded 18 x 18 x 18 copy of one chunk with a one-cell border from
// its neighbours, which is all that meshing reads.

#include <array>
#include <cstdint>
#include <memory>

#include "mesh/face_rules.h"
#include "world/chunk.h"

namespace mesh {

// Neighbourhood index of the offset (dx, dy, dz) in -1..1; 13 is the chunk itself.
constexpr int neighbourIndex(int dx, int dy, int dz) { return 9 * (dx + 1) + 3 * (dy + 1) + (dz + 1); }

struct MeshJob {
  int32_t x = 0, y = 0, z = 0;
  std::shared_ptr<const world::Chunk> centre;
  std::array<std::shared_ptr<const world::Chunk>, 27> neighbours;
};

inline constexpr int kGridSide = 18;
inline constexpr int kGridCells = kGridSide * kGridSide * kGridSide;
// Cell (x, y, z) for x, y, z in -1..16.
constexpr int gridIndex(int x, int y, int z) { return (x + 1) * 324 + (y + 1) * 18 + (z + 1); }

struct MeshGrid {
  std::array<uint16_t, kGridCells> ids;
  std::array<uint8_t, kGridCells> light;
  std::array<uint16_t, kGridCells> flags;
  uint16_t innerFlags = 0;
};

// neighbours: 27 pointers by neighbourIndex, null for an absent chunk.
void gatherMeshGrid(const world::Chunk& centre, const world::Chunk* const* neighbours, const FaceRuleTable& table,
                    MeshGrid& grid);
// Gives stairs and slabs the light of their open sides.
void relightShapedBlocks(MeshGrid& grid);

}  // namespace mesh
