#include "mesh/mesh_grid.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mesh {
namespace {

struct ShapedCell {
  int8_t x, y, z;
  uint8_t light;
  uint8_t octants;
};

uint8_t nibbleMax(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(std::max(a & 0xF0, b & 0xF0) | std::max(a & 15, b & 15));
}

// Flags of a row of 16 ids; their union is returned. Rows of ids below 256 (nearly all)
// read the table without a test per cell.
uint16_t rowFlags(const FaceRuleTable& table, const uint16_t* ids, uint16_t* flags) {
#if defined(__SSE2__)
  // A row of one id (stone underground, air above) takes one look-up.
  const __m128i first = _mm_set1_epi16(static_cast<short>(ids[0]));
  const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids)), first),
                                     _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + 8)), first));
  if (_mm_movemask_epi8(same) == 0xFFFF && ids[0] < 256) {
    const uint16_t f = static_cast<uint16_t>(table.flags[ids[0]]);
    const __m128i v = _mm_set1_epi16(static_cast<short>(f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + 8), v);
    return f;
  }
  const __m128i either = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + 8)));
  const bool small = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(either, 8), _mm_setzero_si128())) == 0xFFFF;
#else
  uint32_t high = 0;
  for (int z = 0; z < 16; ++z) high |= ids[z];
  const bool small = high < 256;
#endif
  uint32_t all = 0;
  if (small) {
    const int16_t* t = table.flags.data();
    for (int z = 0; z < 16; z += 4) {
      const uint16_t f0 = static_cast<uint16_t>(t[ids[z]]), f1 = static_cast<uint16_t>(t[ids[z + 1]]);
      const uint16_t f2 = static_cast<uint16_t>(t[ids[z + 2]]), f3 = static_cast<uint16_t>(t[ids[z + 3]]);
      flags[z] = f0, flags[z + 1] = f1, flags[z + 2] = f2, flags[z + 3] = f3;
      all |= f0 | f1 | f2 | f3;
    }
  } else {
    for (int z = 0; z < 16; ++z) {
      flags[z] = meshFlagsOf(table, ids[z]);
      all |= flags[z];
    }
  }
  return static_cast<uint16_t>(all);
}

}  // namespace

void gatherMeshGrid(const world::Chunk& centre, const world::Chunk* const* neighbours, const FaceRuleTable& table,
                    MeshGrid& g) {
  // One neighbour's box of cells at a time: the chunk itself, then the six face slabs,
  // twelve edge lines and eight corners of the border, a row along z at a time.
  const uint16_t airFlags = meshFlagsOf(table, 0);
  uint16_t inner = 0, all = 0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        const bool self = dx == 0 && dy == 0 && dz == 0;
        const world::Chunk* n = self ? &centre : (neighbours ? neighbours[neighbourIndex(dx, dy, dz)] : nullptr);
        // Grid coordinates of the box and the neighbour's cells they read.
        const int x0 = dx < 0 ? -1 : (dx > 0 ? 16 : 0), x1 = dx == 0 ? 15 : x0;
        const int y0 = dy < 0 ? -1 : (dy > 0 ? 16 : 0), y1 = dy == 0 ? 15 : y0;
        const int z0 = dz < 0 ? -1 : (dz > 0 ? 16 : 0);
        const uint16_t* ids = n && n->blocks ? n->blocks->data() : nullptr;
        const uint8_t* light = n && n->light ? n->light->data() : nullptr;
        const uint16_t uniformId = n ? n->uniformBlock : 0;
        const uint8_t uniformLight = n ? n->uniformLight : 0xF0;
        const uint16_t uniformFlags = n ? meshFlagsOf(table, uniformId) : airFlags;
        uint16_t boxFlags = ids ? 0 : uniformFlags;
        if (dz == 0) {
          for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y) {
              const int i = gridIndex(x, y, 0);
              const int c = world::cellIndex(x & 15, y & 15, 0);
              if (light) std::memcpy(&g.light[i], light + c, 16);
              else std::memset(&g.light[i], uniformLight, 16);
              if (ids) {
                std::memcpy(&g.ids[i], ids + c, 16 * sizeof(uint16_t));
                boxFlags |= rowFlags(table, &g.ids[i], &g.flags[i]);
              } else {
                std::fill_n(&g.ids[i], 16, uniformId);
                std::fill_n(&g.flags[i], 16, uniformFlags);
              }
            }
        } else {
          // One cell of each row: the neighbour's first or last layer along z. Rows of the
          // grid are 18 cells apart, rows of the chunk 16.
          const int zc = z0 & 15;
          for (int x = x0; x <= x1; ++x) {
            const int i0 = gridIndex(x, y0, z0), c0 = world::cellIndex(x & 15, y0 & 15, zc);
            const int rows = y1 - y0 + 1;
            if (light) {
              for (int y = 0; y < rows; ++y) g.light[i0 + 18 * y] = light[c0 + 16 * y];
            } else {
              for (int y = 0; y < rows; ++y) g.light[i0 + 18 * y] = uniformLight;
            }
            if (ids) {
              for (int y = 0; y < rows; ++y) {
                const uint16_t id = ids[c0 + 16 * y];
                const uint16_t f = meshFlagsOf(table, id);
                g.ids[i0 + 18 * y] = id;
                g.flags[i0 + 18 * y] = f;
                boxFlags |= f;
              }
            } else {
              for (int y = 0; y < rows; ++y) g.ids[i0 + 18 * y] = uniformId, g.flags[i0 + 18 * y] = uniformFlags;
            }
          }
        }
        if (self) inner = boxFlags;
        all |= boxFlags;
      }
  g.innerFlags = inner;
  if (all & kFlagShaped) relightShapedBlocks(g);
}

void relightShapedBlocks(MeshGrid& g) {
  thread_local std::vector<ShapedCell> cells;
  cells.clear();
  for (int x = -1; x <= 16; ++x)
    for (int y = -1; y <= 16; ++y)
      for (int z = -1; z <= 16; ++z) {
        const int i = gridIndex(x, y, z);
        if (g.flags[i] & kFlagShaped)
          cells.push_back({static_cast<int8_t>(x), static_cast<int8_t>(y), static_cast<int8_t>(z), 0,
                           blockOctants(g.ids[i])});
      }
  constexpr int kDir[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  auto inGrid = [](int x, int y, int z) { return x >= -1 && x <= 16 && y >= -1 && y <= 16 && z >= -1 && z <= 16; };
  auto sideOpen = [](uint8_t octants, int d) { return (kFaceOctants[d] & ~octants) != 0; };
  for (ShapedCell& c : cells) {
    uint8_t start = 0;
    for (int d = 0; d < 6; ++d) {
      if (!sideOpen(c.octants, d)) continue;
      const int nx = c.x + kDir[d][0], ny = c.y + kDir[d][1], nz = c.z + kDir[d][2];
      if (!inGrid(nx, ny, nz)) continue;
      const int n = gridIndex(nx, ny, nz);
      if (g.flags[n] & kFlagLightPasses) start = nibbleMax(start, g.light[n]);
    }
    c.light = start;
  }
  for (const ShapedCell& c : cells) g.light[gridIndex(c.x, c.y, c.z)] = c.light;

  bool changed = true;
  while (changed) {
    changed = false;
    for (ShapedCell& c : cells) {
      const int ci = gridIndex(c.x, c.y, c.z);
      for (int d = 0; d < 6; ++d) {
        if (!sideOpen(c.octants, d)) continue;
        const int nx = c.x + kDir[d][0], ny = c.y + kDir[d][1], nz = c.z + kDir[d][2];
        if (!inGrid(nx, ny, nz)) continue;
        const int n = gridIndex(nx, ny, nz);
        if (!(g.flags[n] & kFlagShaped) || !sideOpen(blockOctants(g.ids[n]), d ^ 1)) continue;
        const int nSky = g.light[n] >> 4, nBlock = g.light[n] & 15;
        int sky = g.light[ci] >> 4, block = g.light[ci] & 15;
        const int fromSky = (d == 3 && nSky == 15) ? 15 : std::max(nSky - 1, 0);
        const int fromBlock = std::max(nBlock - 1, 0);
        if (fromSky > sky || fromBlock > block) {
          sky = std::max(sky, fromSky);
          block = std::max(block, fromBlock);
          g.light[ci] = static_cast<uint8_t>(sky << 4 | block);
          c.light = g.light[ci];
          changed = true;
        }
      }
    }
  }
}

}  // namespace mesh
