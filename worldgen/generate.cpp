/*
 * Turns world coordinates into blocks. generateRegion walks the chunks, generateRegionChunk finds
 * the column record and the chunk's world position, and generateChunk chooses air, sky or terrain
 * by height. Terrain first tries to store a uniform chunk, then fills column by column and lets
 * caves, cave water, lava, ores, trees and plants change the cells in that order; a later step
 * sees what the earlier ones left, so the order is part of the result. The shared caches live
 * under one memory budget and are made by initCoreModule, which their accessors run first.
 */
#include "worldgen/generate.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "core/once.h"
#include "worldgen/band_noise.h"
#include "worldgen/caves.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/lava_pools.h"
#include "worldgen/ores.h"
#include "worldgen/shared_caches.h"
#include "worldgen/sky_realm.h"
#include "worldgen/terrain.h"
#include "worldgen/trees.h"

namespace worldgen {
namespace {

constexpr int32_t kBottomChunkY = -32;
constexpr int32_t kSkyChunkY = 64;
constexpr int32_t kAirChunkY = 96;
// The deepest surface layer (sand): a cell is plain stone only this far below the top.
constexpr int kMaxSurfaceDepth = 5;

std::atomic<float> gCoreSpeed{0.0f};
// These four are null until initCoreModule has run, so reach them through the accessors below.
std::unique_ptr<CaveCache> gCaves;
std::unique_ptr<OreCache> gOres;
std::unique_ptr<ColumnFeatureCache> gColumns;
std::unique_ptr<SkyColumnCache> gSkyColumns;

// Scratch lists reused from chunk to chunk on one thread; their storage stays.
struct GenScratch {
  std::vector<CaveSphere> spheres;
  std::vector<CaveWaterCell> water;
  std::vector<OreBlock> ores;
};

GenScratch& threadScratch() {
  thread_local std::unique_ptr<GenScratch> scratch;
  if (!scratch) scratch = std::make_unique<GenScratch>();
  return *scratch;
}

// Touching counts as overlapping.
bool sphereMissesChunk(const CaveSphere& s, int32_t x, int32_t y, int32_t z) {
  // Compares bounding boxes, so a sphere that only passes near a corner counts as touching, which
  // merely costs a shortcut. At x = 0, a sphere with s.x = 20 and radiusH 4 just touches.
  const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
  return fx > s.x + s.radiusH || s.x - s.radiusH > fx + 16.0f || fy > s.y + s.radiusV ||
         s.y - s.radiusV > fy + 16.0f || fz > s.z + s.radiusH || s.z - s.radiusH > fz + 16.0f;
}

// Counts the top cell too: at 4, grass at y = 70 has dirt at 67..69 and stone from 66 down. No
// result may exceed kMaxSurfaceDepth, or the all-stone shortcut in generateChunk would swallow
// surface layers.
int surfaceDepth(uint16_t surface) {
  switch (surface) {
    case kGrout: return 1;
    case kGravel: return 2;
    case kSand: return 5;
    default: return 4;
  }
}

bool fallsWhenUnsupported(uint16_t id) { return id == kSand || id == kGravel || id == kGrout; }

void fillPlainColumn(world::ChunkBlocks& b, const world::GenFeatures& f, int i, int lx, int lz, int32_t baseY) {
  const uint16_t top = f.surfaceBlock[i];
  const uint16_t under = top == kGrass ? kDirt : top;
  const int depth = surfaceDepth(top);
  const float height = f.height[i], floorY = f.floorY[i];
  const float topCell = std::floor(height);
  const float ledgeBottom = f.ledgeBottom[i], ledgeTop = f.ledgeTop[i];
  const float ledgeCell = std::floor(ledgeTop);
  for (int ly = 0; ly < 16; ++ly) {
    const float y = static_cast<float>(baseY + ly);
    uint16_t id;
    // The first match wins: ground, then water, then ledge, so a ledge shows only where neither of
    // the others applies. Water needs y > height, which keeps open cells under the ground from
    // flooding.
    if (floorY <= y && y <= height)
      id = y == topCell ? top : (y > topCell - static_cast<float>(depth) ? under : kStone);
    else if (y <= static_cast<float>(kWaterLevel) && y > height)
      id = kWater;
    else if (ledgeBottom < y && y <= ledgeTop)
      id = y == ledgeCell ? kGrass : kDirt;
    else
      id = kAir;
    b[world::cellIndex(lx, ly, lz)] = id;
  }
}

// A column with an overhang band: 3D noise decides solidity within the band, and the
// surface layers follow the solid cells from the top.
void fillBandColumn(world::ChunkBlocks& b, const world::GenFeatures& f, int i, int lx, int lz, int32_t x,
                    int32_t baseY, int32_t z, BandNoiseGrid& grid) {
  const uint16_t top = f.surfaceBlock[i];
  const uint16_t under = top == kGrass ? kDirt : top;
  const int depth = surfaceDepth(top);
  const float height = f.height[i], band = f.overhangDepth[i];
  // Holds cells baseY - 4 to baseY + 23, so h = ly + 4. The layer rules look up to five cells
  // above a cell and one beneath it, past the chunk's edges; 24 is the highest index they read.
  bool solid[28];
  for (int h = 0; h < 28; ++h) {
    // Positive below the surface height. With height 80 and band 6, y = 74 is solid and y = 86
    // open without noise; y = 83 gives d = -3 and needs noise of at least 0.5.
    const float d = height - static_cast<float>(baseY - 4 + h);
    if (d >= band) {
      solid[h] = true;
    } else if (d <= -band) {
      solid[h] = false;
    } else {
      // Left until a cell needs noise, then shared by the chunk's other band columns.
      if (!grid.filled) fillBandNoiseGrid(grid, -1, x, baseY, z);
      solid[h] = bandGridAt(grid, lx, h, lz) * band + d >= 0.0f;
    }
  }
  for (int ly = 0; ly < 16; ++ly) {
    const int h = ly + 4;
    uint16_t id = kAir;
    if (solid[h]) {
      int above = 0;
      while (above < depth && solid[h + 1 + above]) ++above;
      // The count stops at depth, so a cell with that many solid cells above it is stone; a gap
      // starts the surface layers afresh beneath it.
      id = above == 0 ? top : (above < depth ? under : kStone);
      if (fallsWhenUnsupported(id) && !solid[h - 1]) id = kStone;
    }
    b[world::cellIndex(lx, ly, lz)] = id;
  }
}

}  // namespace

void initCoreModule() {
  static core::OnceInit once;
  once.run([] {
    // The core module imports no module with an initialiser of its own.
    gCoreSpeed.store(18.577778f, std::memory_order_relaxed);
    GenCacheBudget& budget = genCacheBudget();
    gCaves = std::make_unique<CaveCache>(budget);
    gOres = std::make_unique<OreCache>(budget);
    gColumns = std::make_unique<ColumnFeatureCache>(budget);
    gSkyColumns = std::make_unique<SkyColumnCache>(budget);
  });
}

// Never destroyed: the caches detach from it when they are destroyed at exit.
GenCacheBudget& genCacheBudget() {
  static GenCacheBudget* budget = new GenCacheBudget(kDefaultGenCacheLimitBytes);
  return *budget;
}

void setGenCacheLimitBytes(size_t bytes) { genCacheBudget().setLimit(bytes); }
size_t genCacheLimitBytes() { return genCacheBudget().limit(); }
size_t genCacheBytes() { return genCacheBudget().bytes(); }

float coreSpeed() { return gCoreSpeed.load(std::memory_order_relaxed); }

CaveCache& caveCache() {
  initCoreModule();
  return *gCaves;
}
OreCache& oreCache() {
  initCoreModule();
  return *gOres;
}
ColumnFeatureCache& columnFeatureCache() {
  initCoreModule();
  return *gColumns;
}
SkyColumnCache& skyColumnCache() {
  initCoreModule();
  return *gSkyColumns;
}

std::shared_ptr<const world::GenFeatures> genFeaturesFor(int32_t regionX, int32_t regionZ, int32_t cx, int32_t cz) {
  // The key is the chunk column in world terms: region -1 with cx 15 gives -1.
  return columnFeatureCache().getOrCompute({regionX * 16 + cx, regionZ * 16 + cz}, [&](world::GenFeatures& f) {
    computeGenFeatures(f, regionX, regionZ, cx, cz);
  });
}

void generateRegion(world::Region& region, int32_t x, int32_t y, int32_t z) {
  region.setCoords(x, y, z);
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz)
      for (int cy = 0; cy < 16; ++cy) generateRegionChunk(region, cx, cy, cz);
  // The region is done with its cells: let the shared caches evict them when they must.
  releaseThreadCaveCells();
  releaseThreadOreCells();
}

void generateRegionChunk(world::Region& region, int32_t cx, int32_t cy, int32_t cz) {
  auto& features = region.columnFeatures[static_cast<size_t>(cx * 16 + cz)];
  if (!features) features = genFeaturesFor(region.x, region.z, cx, cz);
  world::Chunk& chunk = region.getOrCreateChunk(cx, cy, cz);
  chunk.renderDirty = 1;
  // A region is 16 chunks or 256 blocks on a side: region x -1 with cx 3 starts at -256 + 48 =
  // -208.
  generateChunk(chunk, *features, region.y * 16 + cy, region.x * 256 + cx * 16, region.z * 256 + cz * 16);
}

void generateChunk(world::Chunk& chunk, const world::GenFeatures& f, int32_t chunkY, int32_t x, int32_t z) {
  const int32_t baseY = chunkY * 16;
  if (chunkY >= kAirChunkY) {
    chunk.setUniformBlock(kAir);
    return;
  }
  if (chunkY >= kSkyChunkY) {
    generateSkyChunk(chunk, baseY, x, z);
    return;
  }

  GenScratch& s = threadScratch();
  gatherCaves(s.spheres, s.water, x, baseY, z);
  gatherOres(s.ores, x, baseY, z);

  // The bottom chunk takes no shortcut, since its lowest layer must become bedrock.
  if (chunkY != kBottomChunkY) {
    const float fBase = static_cast<float>(baseY);
    bool spheresTouch = false;
    for (const CaveSphere& sp : s.spheres)
      if (!sphereMissesChunk(sp, x, baseY, z)) {
        spheresTouch = true;
        break;
      }
    // Stone only when even the deepest surface layer of every column lies above the chunk.
    if (s.ores.empty() && s.water.empty() && !spheresTouch && fBase >= f.maxFloorY &&
        static_cast<float>(baseY + 15 + kMaxSurfaceDepth) <= f.minHeight - f.maxOverhang) {
      // At baseY 0 the height test is 20 <= minHeight - maxOverhang: 30 and 8 pass, 30 and 11 do
      // not.
      chunk.setUniformBlock(kStone);
      return;
    }
    const int32_t top = baseY + 15;
    const float reach = f.maxTop + f.maxOverhang + 11.0f;
    const bool above = fBase > reach;
    if (f.minFloorY > static_cast<float>(top) || above) {
      // Holds only for chunk y 4, blocks 64 to 79: its lowest layer is water and the rest air, so
      // it needs the column fill.
      const bool holdsWaterSurface = top >= kWaterLevel + 1 && chunkY <= 4 && above;
      if (!holdsWaterSurface) {
        // Over the terrain, chunk y 3 ends at 63 and is all water, while 5 and up are air. A chunk
        // below every floor is air.
        chunk.setUniformBlock(above && top < kWaterLevel + 1 ? kWater : kAir);
        return;
      }
    }
  }

  world::ChunkBlocks& b = chunk.mutableBlocks();
  BandNoiseGrid grid;
  for (int lx = 0; lx < 16; ++lx) {
    for (int lz = 0; lz < 16; ++lz) {
      const int i = lx * 16 + lz;
      if (f.overhangDepth[i] > 0.0f)
        fillBandColumn(b, f, i, lx, lz, x, baseY, z, grid);
      else
        fillPlainColumn(b, f, i, lx, lz, baseY);
    }
  }

  if (!s.spheres.empty()) carveCaves(b, f, s.spheres, x, baseY, z);
  for (const CaveWaterCell& w : s.water) {
    const int lx = w.x - x, ly = w.y - baseY, lz = w.z - z;
    // As unsigned, a negative offset becomes huge, so one comparison rejects both sides.
    if (static_cast<unsigned>(lx) > 15 || static_cast<unsigned>(ly) > 15 || static_cast<unsigned>(lz) > 15) continue;
    uint16_t& cell = b[world::cellIndex(lx, ly, lz)];
    if (cell == kStone || cell == kGrass || cell == kDirt) cell = kWater;
  }
  deepLavaPools(b, x >> 4, chunkY, z >> 4);
  surfaceLavaPools(b, f, x >> 4, chunkY, z >> 4);
  placeOreBlocks(b, s.ores, f, x, baseY, z, 4);
  placeTrees(b, s.spheres, x, baseY, z);
  placePlants(b, f, s.spheres, x, baseY, z);
  // Written after all other blocks, so no cave, pool or ore can leave a hole in the bedrock.
  if (chunkY == kBottomChunkY)
    for (int lx = 0; lx < 16; ++lx)
      for (int lz = 0; lz < 16; ++lz) b[world::cellIndex(lx, 0, lz)] = kBedrock;
  chunk.compact();
}

}  // namespace worldgen
