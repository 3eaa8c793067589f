#pragma once
// The mesher's passes after the cube faces that look for rare blocks cell by cell: block
// models and doors, plant records, and the faces of stairs and slabs. Internal to the mesher.

#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/mesh_chunk.h"

namespace mesh {

// Bit z set for the inner cells z = 0..15 of the row at gridIndex(x, y, 0) that carry
// the flag: the passes that look for rare blocks skip the rows without any.
inline uint32_t innerRowWith(const MeshGrid& g, int x, int y, uint16_t flag) {
  const uint16_t* f = &g.flags[gridIndex(x, y, 0)];
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi16(static_cast<short>(flag));
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)), want), zero);
  const __m128i b =
      _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 8)), want), zero);
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))) & 0xFFFFu;
#else
  uint32_t bits = 0;
  for (int z = 0; z < 16; ++z) bits |= static_cast<uint32_t>((f[z] & flag) != 0) << z;
  return bits;
#endif
}

// Bit y of [x]: the inner row (x, y) may hold a plant, a block model or a shaped block.
// The passes below look at these rows only.
using RareRows = std::array<uint16_t, 16>;

// Visits the inner cells carrying the flag, one of the rare ones, as (x, y, z, grid
// index), x, then y, then z.
template <class Visit>
void forEachInnerCellWith(const MeshGrid& g, const RareRows& rare, uint16_t flag, Visit visit) {
  for (int x = 0; x < 16; ++x)
    for (uint32_t rows = rare[x]; rows; rows &= rows - 1) {
      const int y = std::countr_zero(rows);
      for (uint32_t row = innerRowWith(g, x, y, flag); row; row &= row - 1) {
        const int z = std::countr_zero(row);
        visit(x, y, z, gridIndex(x, y, z));
      }
    }
}

// Corner sums (byte c the sum at corner c) and occlusion of a face whose front cell is at
// grid index front, with the front light byte frontLight and emission minimum e.
struct CornerValues {
  uint32_t sky, block;
  uint8_t ao;
};
CornerValues cornerValues(const MeshGrid& g, int axis, int front, uint8_t frontLight, int e, bool occlusion);

// Block models into layer 0 and door records, cell by cell (x, then y, then z).
void collectBlockModels(const world::Chunk& centre, const MeshGrid& grid, const RareRows& rare, MeshResult& result);
// Plant records into layers 4 to 9, in the same order; (cx, cy, cz) seed the tuft choice.
void collectPlants(const world::Chunk& centre, const MeshGrid& grid, const RareRows& rare, int32_t cx, int32_t cy,
                   int32_t cz, MeshResult& result);
// Faces of stairs and slabs into layer 0, quarter by quarter.
void meshShapedBlocks(const MeshGrid& grid, const RareRows& rare, MeshResult& result);

}  // namespace mesh
