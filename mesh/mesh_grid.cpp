/*
 * Fills one chunk's padded grid, then relights its shaped cells if the gather's combined flags
 * show any. Each shaped cell first takes light from neighbours that let it pass; light then
 * spreads between shaped cells through open sides until nothing rises. This rewrites g.light from
 * ids and flags, so the grid must be filled first.
 */
#include "mesh/mesh_grid.h"

#include <algorithm>
#include <vector>

#include "mesh/grid_gather.h"

namespace mesh {
namespace {

struct ShapedCell {
  int8_t x, y, z;
  uint8_t light;
  uint8_t octants;
};

// Takes the higher sky and block levels separately: 0xA3 and 0x5C give 0xAC.
uint8_t nibbleMax(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(std::max(a & 0xF0, b & 0xF0) | std::max(a & 15, b & 15));
}

}  // namespace

void gatherMeshGrid(const world::Chunk& centre, const world::Chunk* const* neighbours, const FaceRuleTable& table,
                    MeshGrid& g) {
  const uint16_t all = gather::gatherRows(centre, neighbours, table, g, [](auto, int, int, int, uint16_t, uint16_t) {});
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
  // One unfilled octant is enough to open a side, so a half-covered side still admits light.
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
  // Written back only after every start value is known, so no start depends on the order of cells.
  for (const ShapedCell& c : cells) g.light[gridIndex(c.x, c.y, c.z)] = c.light;

  // Levels only rise and cannot pass 15, so the passes end.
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
        // Both touching sides must be open; kDir pairs opposite directions, so d ^ 1 is the side
        // facing back.
        if (!(g.flags[n] & kFlagShaped) || !sideOpen(blockOctants(g.ids[n]), d ^ 1)) continue;
        const int nSky = g.light[n] >> 4, nBlock = g.light[n] & 15;
        int sky = g.light[ci] >> 4, block = g.light[ci] & 15;
        // A step costs one level, except full sky light from above: 0xF4 arrives as 0xF3 from
        // above but as 0xE3 from a side.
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
