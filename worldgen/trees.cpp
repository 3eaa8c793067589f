/*
 * Puts trees and grass foliage into one chunk at a time. For each cell near the chunk, placeTrees
 * fetches the cached site and ground level, drops trees out of vertical reach or with carved
 * ground, and writes the rest clipped to the chunk. Sites and ground levels follow from cell
 * coordinates alone, so they can be cached per thread; carving depends on the caller's spheres and
 * is tested on every call. placeTrees has to run before placePlants, because foliage above the
 * ground cell would keep out the lowest log.
 */
#include "worldgen/trees.h"

#include <cmath>
#include <memory>

#include "worldgen/band_noise.h"
#include "worldgen/biomes.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/gen_cache.h"
#include "worldgen/noise.h"
#include "worldgen/rivers.h"

namespace worldgen {
namespace {


// A tree cell's decision with its ground level, the part of a tree that costs terrain
// noise. Kept per thread: every chunk a tree reaches asks for it again.
struct CachedTree {
  TreeSite site;
  int32_t ground = 0;
};

CachedTree computeCachedTree(int32_t kx, int32_t kz) {
  CachedTree t;
  t.site = treeSite(kx, kz);
  // Without a tree, ground stays 0 and means nothing, so check hasTree first.
  if (t.site.hasTree) t.ground = treeGroundLevel(t.site);
  return t;
}

const CachedTree& cachedTree(int32_t kx, int32_t kz) {
  // 64 x 64 cells: a region and its margin.
  thread_local std::unique_ptr<ThreadGenCache<CachedTree, 6>> cache;
  if (!cache) cache = std::make_unique<ThreadGenCache<CachedTree, 6>>();
  return cache->get(kx, kz, computeCachedTree);
}

bool carvedBySphere(const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z, float height) {
  for (const CaveSphere& s : spheres)
    if (sphereCarves(s, x, y, z, height)) return true;
  return false;
}

}  // namespace

TreeSite treeSite(int32_t kx, int32_t kz) {
  TreeSite site;
  const uint32_t a = cellHash2(kx, kz, 0x69363477u);
  site.x = 8 * kx + 1 + static_cast<int32_t>((a >> 3) % 6u);
  site.z = 8 * kz + 1 + static_cast<int32_t>((a >> 13) % 6u);
  TerrainColumn& col = site.column;
  terrainColumn(col, site.x, site.z);
  // Every test below, and the ground search later, needs the height after rivers.
  col.height = carveRivers(col, site.x, site.z);
  const float h = col.height;
  if (h <= 65.0f) return site;
  if (col.bedBlock != 0) {
    if (col.bedBlock != kGrass) return site;
  } else {
    // The surface the column fill gives: beach sand, else the dominant biome's block.
    const double sx = wide(static_cast<float>(site.x) * 0.09f), sz = wide(static_cast<float>(site.z) * 0.09f);
    // Noise shifts the beach band by a few blocks: height 66 with noise 0.5 gives 66.85, which is
    // beach if continentalness lies within 0.133 to 0.157.
    const float n = 1.7f * gradientNoise3(0xCAFEBABEu + 30u, sx, kSliceY, sz) + h;
    if (n >= 59.0f && n <= 67.5f && std::fabs(col.continentalness - 0.145f) <= 0.012f) return site;
    if (kBiomes[dominantBiome(col.weights)].surfaceBlock != kGrass) return site;
  }
  site.hasTree = blendTreeChance(col.weights) > unitFloat(cellHash2(kx, kz, 0x76dae30u));
  return site;
}

int32_t treeGroundLevel(const TreeSite& site) {
  const float h = site.column.height;
  const int32_t top = static_cast<int32_t>(std::floor(h));
  const float o = blendOverhang(site.column.weights);
  if (!(o > 0.0f)) return top;
  const float M = overhangDepthAt(site.x, site.z, h, o);
  if (!(M > 0.0f)) return top;
  // The band rule of the column fill, searched from the top of the band downward.
  const int32_t last = static_cast<int32_t>(std::floor(h - M)) - 1;
  // With h = 100.5 and M = 4 the search runs from 104 down to 96. At 104, e is -3.5, so the cell
  // is solid only if the noise reaches 0.875; at 96, e is 4.5 and the cell is solid without noise.
  for (int32_t d = static_cast<int32_t>(std::floor(h + M)); d > last; --d) {
    const float e = h - static_cast<float>(d);
    if (e >= M) return d;
    if (e > -M && bandNoise(site.x, d, site.z, -1) * M + e >= 0.0f) return d;
  }
  return last;
}

int32_t treeTrunkLength(int32_t kx, int32_t kz) {
  return 4 + static_cast<int32_t>(cellHash2(kx, kz, 0xa5a527e9u) % 3u);
}

void placeTrees(world::ChunkBlocks& blocks, const std::vector<CaveSphere>& spheres, int32_t x, int32_t y,
                int32_t z) {
  auto put = [&](int32_t wx, int32_t wy, int32_t wz, uint16_t id) {
    const int32_t lx = wx - x, ly = wy - y, lz = wz - z;
    // The unsigned cast turns negative offsets into huge values, so one comparison rejects both
    // sides.
    if (static_cast<uint32_t>(lx) > 15 || static_cast<uint32_t>(ly) > 15 || static_cast<uint32_t>(lz) > 15) return;
    uint16_t& cell = blocks[world::cellIndex(lx, ly, lz)];
    if (cell == kAir) cell = id;
  };
  // Crowns reach 2 blocks past the trunk, hence the margin: x = 0 visits cells -1 to 2. Where
  // trees overlap the earlier cell wins, and the fixed ascending order makes neighbouring chunks
  // agree.
  for (int32_t kz = (z - 2) >> 3; kz <= (z + 17) >> 3; ++kz)
    for (int32_t kx = (x - 2) >> 3; kx <= (x + 17) >> 3; ++kx) {
      const CachedTree& tree = cachedTree(kx, kz);
      if (!tree.site.hasTree) continue;
      const int32_t g = tree.ground, tx = tree.site.x, tz = tree.site.z;
      const int32_t T = treeTrunkLength(kx, kz);
      // The tree fills g + 1 to g + T + 1; for y = 64 and T = 4 that admits g from 59 to 78.
      if (!(g < y + 15 && g + T + 1 >= y)) continue;
      // The ground cell can lie 2 blocks beside or 7 below this chunk, so spheres must cover that
      // margin too.
      if (carvedBySphere(spheres, tx, g, tz, tree.site.column.height)) continue;
      forEachTreeBlock(tx, g, tz, T, put);
    }
}

void placePlants(world::ChunkBlocks& blocks, const world::GenFeatures& features,
                 const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z) {
  for (int lx = 0; lx < 16; ++lx)
    for (int lz = 0; lz < 16; ++lz) {
      const int i = lx * 16 + lz;
      if (features.plantFlag[i] != 1) continue;
      uint16_t* column = &blocks[world::cellIndex(lx, 0, lz)];  // y runs in steps of 16
      const bool bottomWasAir = column[0] == kAir;
      // Stops at 14 because foliage for grass in cell 15 belongs to the chunk above.
      for (int ly = 0; ly < 15; ++ly)
        if (column[ly * 16] == kGrass && column[(ly + 1) * 16] == kAir) column[(ly + 1) * 16] = kGrassFoliage;
      // The grass is the top cell of the chunk below: its foliage goes into this chunk.
      if (features.overhangDepth[i] <= 0.0f && bottomWasAir &&
          static_cast<int32_t>(std::floor(features.height[i])) == y - 1 &&
          !carvedBySphere(spheres, x + lx, y - 1, z + lz, features.height[i]))
        column[0] = kGrassFoliage;
    }
}

}  // namespace worldgen
