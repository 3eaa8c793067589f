#include "mesh/mesh_grid.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

}  // namespace

void gatherMeshGrid(const world::Chunk& centre, const world::Chunk* const* neighbours, const FaceRuleTable& table,
                    MeshGrid& g) {
  uint16_t inner = 0;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) {
      const int base = gridIndex(x, y, 0);
      const int src = world::cellIndex(x, y, 0);
      if (centre.blocks)
        std::memcpy(&g.ids[base], &(*centre.blocks)[src], 16 * sizeof(uint16_t));
      else
        std::fill_n(&g.ids[base], 16, centre.uniformBlock);
      if (centre.light)
        std::memcpy(&g.light[base], &(*centre.light)[src], 16);
      else
        std::fill_n(&g.light[base], 16, centre.uniformLight);
      for (int z = 0; z < 16; ++z) {
        const uint16_t f = meshFlagsOf(table, g.ids[base + z]);
        g.flags[base + z] = f;
        inner |= f;
      }
    }
  g.innerFlags = inner;

  const uint16_t airFlags = meshFlagsOf(table, 0);
  for (int x = -1; x <= 16; ++x)
    for (int y = -1; y <= 16; ++y)
      for (int z = -1; z <= 16; ++z) {
        const bool border = x < 0 || x > 15 || y < 0 || y > 15 || z < 0 || z > 15;
        if (!border) {
          z = 15;  // skip the inner run of this line
          continue;
        }
        const int dx = x < 0 ? -1 : (x > 15 ? 1 : 0);
        const int dy = y < 0 ? -1 : (y > 15 ? 1 : 0);
        const int dz = z < 0 ? -1 : (z > 15 ? 1 : 0);
        const world::Chunk* n = neighbours ? neighbours[neighbourIndex(dx, dy, dz)] : nullptr;
        const int i = gridIndex(x, y, z);
        if (!n) {
          g.ids[i] = 0;
          g.light[i] = 0xF0;
          g.flags[i] = airFlags;
          continue;
        }
        const int lx = x & 15, ly = y & 15, lz = z & 15;
        g.ids[i] = n->getBlock(lx, ly, lz);
        g.light[i] = n->getLight(lx, ly, lz);
        g.flags[i] = meshFlagsOf(table, g.ids[i]);
      }

  bool anyShaped = (inner & kFlagShaped) != 0;
  if (!anyShaped)
    for (int i = 0; i < kGridCells && !anyShaped; ++i) anyShaped = (g.flags[i] & kFlagShaped) != 0;
  if (anyShaped) relightShapedBlocks(g);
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
