#include "worldgen/sky_trees.h"

#include <array>
#include <cmath>
#include <memory>

#include "worldgen/biomes.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/noise.h"
#include "worldgen/sky_columns.h"
#include "worldgen/sky_lakes.h"
#include "worldgen/terrain.h"

namespace worldgen {
namespace {

struct TreeBlock {
  int32_t x, y, z;
  uint16_t id;
};

// Logs, the three wide crown layers and the top layer; at most 6 + 3 * 24 + 9 blocks.
constexpr int kMaxTreeBlocks = 87;

// The tree column of tree cell (cx, cz): at least one block inside the cell.
void treeColumn(int32_t cx, int32_t cz, uint32_t layerSalt, int32_t& x, int32_t& z) {
  const uint32_t h = cellHash2(cx, cz, layerSalt + 0x36E1C0BBu);
  x = 8 * cx + 1 + static_cast<int32_t>((h >> 3) % 6);
  z = 8 * cz + 1 + static_cast<int32_t>((h >> 13) % 6);
}

// The ground under the trunk of a tree cell's column on its island, or false when the
// cell has no tree there (beside a lake, desert, chance, no ground).
bool treeGround(const SkyIsland& island, int layer, int32_t cx, int32_t cz, int32_t x, int32_t z, float edge,
                int32_t& ground) {
  const uint32_t layerSalt = static_cast<uint32_t>(layer) * 0xF1BBCDC8u;
  const IslandLakes& lakes = islandLakesFor(island, layer);
  const float mx = static_cast<float>(x) + 0.5f, mz = static_cast<float>(z) + 0.5f;
  for (int i = 0; i < lakes.count; ++i) {
    const IslandLake& lake = lakes.entries[i];
    const float dx = mx - lake.x, dz = mz - lake.z;
    if (std::sqrt(dx * dx + dz * dz) <= lake.radius + 2.0f) return false;
  }

  float w[kBiomeCount];
  biomeWeightsAt(x, z, w);
  if (w[kDesert] > w[kSeacliff] && w[kDesert] > w[kPlains] && w[kDesert] > w[kForest]) return false;
  if (!(unitFloat(cellHash2(cx, cz, layerSalt + 0xD5193A74u)) < blendTreeChance(w))) return false;

  const IslandColumn c = islandColumnProfile(island, layer, x, z, edge, skyElevation(w, x, z));
  for (int32_t y = static_cast<int32_t>(std::floor(c.top + c.band)),
               y1 = static_cast<int32_t>(std::floor(c.bottom - c.band)) - 1;
       y >= y1; --y)
    if (islandSolidAt(island, c, layer, x, y, z)) {
      ground = y;
      return true;
    }
  return false;
}

// Tree decisions depend on the tree cell and its island only, not on the chunk, so the
// chunks of a column (and their neighbours) share them. Direct-mapped per thread.
struct TreeSlot {
  int32_t cx = 0, cz = 0, cellX = 0, cellZ = 0, layer = 0;
  uint8_t filled = 0, has = 0;
  int32_t ground = 0;
};

const TreeSlot& treeGroundFor(const SkyIsland& island, int layer, int32_t cx, int32_t cz, int32_t x, int32_t z,
                              float edge) {
  thread_local std::unique_ptr<std::array<TreeSlot, 2048>> slots;
  if (!slots) slots = std::make_unique<std::array<TreeSlot, 2048>>();
  TreeSlot& s = (*slots)[static_cast<size_t>(layer * 1024 + (cz & 31) * 32 + (cx & 31))];
  if (!s.filled || s.cx != cx || s.cz != cz || s.cellX != island.cellX || s.cellZ != island.cellZ || s.layer != layer) {
    s.has = treeGround(island, layer, cx, cz, x, z, edge, s.ground) ? 1 : 0;
    s.cx = cx;
    s.cz = cz;
    s.cellX = island.cellX;
    s.cellZ = island.cellZ;
    s.layer = layer;
    s.filled = 1;
  }
  return s;
}

}  // namespace

void growSkyTrees(world::ChunkBlocks& blocks, const SkyIsland* islands, int count, int layer, int32_t baseX,
                  int32_t baseY, int32_t baseZ) {
  if (count == 0) return;
  const uint32_t layerSalt = static_cast<uint32_t>(layer) * 0xF1BBCDC8u;
  TreeBlock tree[kMaxTreeBlocks];
  for (int32_t cz = (baseZ - 2) >> 3; cz <= (baseZ + 17) >> 3; ++cz)
    for (int32_t cx = (baseX - 2) >> 3; cx <= (baseX + 17) >> 3; ++cx) {
      int32_t x, z;
      treeColumn(cx, cz, layerSalt, x, z);
      // The first kept island whose outline holds the column owns the tree; the outer
      // rim of an island stays bare.
      const SkyIsland* island = nullptr;
      float edge = 0.0f;
      for (int i = 0; i < count && !island; ++i)
        if (islandEdge(islands[i], x, z, edge)) island = &islands[i];
      if (!island || edge > 0.92f * island->radius) continue;
      const TreeSlot& site = treeGroundFor(*island, layer, cx, cz, x, z, edge);
      if (!site.has) continue;
      const int32_t g = site.ground;
      const int32_t trunk = 4 + static_cast<int32_t>(cellHash2(cx, cz, layerSalt + 0x7350B42Du) % 3);
      const int32_t base = g + 1, crown = base + trunk;
      if (crown < baseY || g >= baseY + 15) continue;

      int n = 0;
      for (int32_t y = base; y < crown; ++y) tree[n++] = {x, y, z, kLog};
      for (int32_t y = crown - 3; y < crown; ++y)
        for (int dz = -2; dz <= 2; ++dz)
          for (int dx = -2; dx <= 2; ++dx) {
            if (dx == 0 && dz == 0) continue;
            const bool corner = (dx == 2 || dx == -2) && (dz == 2 || dz == -2);
            if (corner && !(cellHash2(x + dx, z + dz, 0x43DCA1A2u) & 1u)) continue;
            tree[n++] = {x + dx, y, z + dz, kLeaves};
          }
      for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx) tree[n++] = {x + dx, crown, z + dz, kLeaves};

      for (int i = 0; i < n; ++i) {
        const int lx = tree[i].x - baseX, ly = tree[i].y - baseY, lz = tree[i].z - baseZ;
        if (static_cast<unsigned>(lx) > 15 || static_cast<unsigned>(ly) > 15 || static_cast<unsigned>(lz) > 15) continue;
        uint16_t& cell = blocks[world::cellIndex(lx, ly, lz)];
        if (cell == kAir) cell = tree[i].id;
      }
    }
}

}  // namespace worldgen
