#include "worldgen/sky_realm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "worldgen/band_noise.h"
#include "worldgen/cloud_ore.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/sky_lakes.h"
#include "worldgen/sky_trees.h"

namespace worldgen {
namespace {

struct SurfaceLayers {
  uint16_t under;
  int count;
};

SurfaceLayers surfaceLayers(uint16_t surface) {
  switch (surface) {
    case kGrass: return {kDirt, 4};
    case kSand: return {kSand, 5};
    case kGravel: return {kGravel, 2};
    case kGrout: return {kStone, 1};
    default: return {surface, 4};
  }
}

bool fallsWhenUnsupported(uint16_t id) { return id == kSand || id == kGravel || id == kGrout; }

// What one chunk fill shares between its islands and columns: the sky columns and the
// band-noise grid, each fetched at the first column or cell that needs it.
struct SkyChunkContext {
  int layer;
  int32_t baseX, baseY, baseZ;
  world::ChunkBlocks& blocks;
  std::shared_ptr<const SkyColumns> columns;
  BandNoiseGrid grid;

  const SkyColumns& skyColumns() {
    if (!columns) columns = skyColumnsFor(baseX, baseZ);
    return *columns;
  }
  const BandNoiseGrid& bandGrid() {
    if (!grid.filled) fillBandNoiseGrid(grid, layer, baseX, baseY, baseZ);
    return grid;
  }
};

inline float lerp(float p, float q, float f) { return p + (q - p) * f; }

// The grid's band noise along one block column: the x interpolation is done once per
// lattice level, then y and z per cell, the same operations on the same values as a
// grid lookup, so the result is the same to the bit.
class ColumnBandNoise {
 public:
  ColumnBandNoise(SkyChunkContext& ctx, int x, int z) : ctx_(ctx), x_(x), z_(z) {}

  float at(int h) {
    if (!ready_) prepare();
    const int j = h >> 2;
    const float fy = static_cast<float>(h & 3) * 0.25f;
    return lerp(lerp(near_[j], near_[j + 1], fy), lerp(far_[j], far_[j + 1], fy), fz_);
  }

 private:
  void prepare() {
    const BandNoiseGrid& g = ctx_.bandGrid();
    const int i = x_ >> 2, k = z_ >> 2;
    const float fx = static_cast<float>(x_ & 3) * 0.25f;
    for (int j = 0; j < 8; ++j) {
      near_[j] = lerp(g.samples[i][j][k], g.samples[i + 1][j][k], fx);
      far_[j] = lerp(g.samples[i][j][k + 1], g.samples[i + 1][j][k + 1], fx);
    }
    fz_ = static_cast<float>(z_ & 3) * 0.25f;
    ready_ = true;
  }

  SkyChunkContext& ctx_;
  int x_, z_;
  bool ready_ = false;
  float near_[8], far_[8], fz_ = 0.0f;
};

// The shape of one island over the 256 block columns of one chunk column. The shape
// does not depend on y, so the chunks of a column (generated one after another) share
// it instead of evaluating the outline and profile noise again for each chunk.
struct IslandColumnsMemo {
  int32_t baseX = 0, baseZ = 0, cellX = 0, cellZ = 0, layer = 0;
  uint8_t filled = 0;
  IslandColumn columns[256];  // valid = 0 outside the island
};

// Slot by the low bit of both cell coordinates and the layer: the islands of one chunk
// lie in different cells of a 2 x 2 block, so they never share a slot.
IslandColumnsMemo& islandColumnsFor(SkyChunkContext& ctx, const SkyIsland& island) {
  thread_local std::unique_ptr<std::array<IslandColumnsMemo, 8>> memos;
  if (!memos) memos = std::make_unique<std::array<IslandColumnsMemo, 8>>();
  IslandColumnsMemo& m = (*memos)[static_cast<size_t>((island.cellX & 1) | (island.cellZ & 1) << 1 | ctx.layer << 2)];
  if (m.filled && m.baseX == ctx.baseX && m.baseZ == ctx.baseZ && m.cellX == island.cellX &&
      m.cellZ == island.cellZ && m.layer == ctx.layer)
    return m;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      const int32_t wx = ctx.baseX + x, wz = ctx.baseZ + z;
      IslandColumn& c = m.columns[x * 16 + z];
      float edge;
      if (!islandEdge(island, wx, wz, edge)) {
        c = {};
        continue;
      }
      const float elevation = edge < island.radius ? ctx.skyColumns().elevation[x][z] : 0.0f;
      c = islandColumnProfile(island, ctx.layer, wx, wz, edge, elevation);
    }
  m.baseX = ctx.baseX;
  m.baseZ = ctx.baseZ;
  m.cellX = island.cellX;
  m.cellZ = island.cellZ;
  m.layer = ctx.layer;
  m.filled = 1;
  return m;
}

// Heights baseY - 4 .. baseY + 23: the chunk's own cells are h 4..19; the others let the
// layering look 4 cells down and 8 up across the chunk border.
constexpr int kWindow = 28;

void fillIslandColumn(SkyChunkContext& ctx, const SkyIsland& island, const IslandColumn& p, const IslandLake* lakes,
                      int lakeCount, int x, int z) {
  const int32_t wx = ctx.baseX + x, wz = ctx.baseZ + z;

  bool solid[kWindow], water[kWindow];
  std::fill(std::begin(water), std::end(water), false);
  // Wholly above the top or below the underside's band, or wholly inside the body: the
  // surface distance moves monotonically across the window, so its end cell decides
  // every cell the way the per-cell test would.
  const int32_t y0 = ctx.baseY - 4, y1 = ctx.baseY - 4 + kWindow - 1;
  const float fy0 = static_cast<float>(y0), fy1 = static_cast<float>(y1);
  // A cell is air without noise when v <= -band and not v >= band (band may be 0).
  const bool body = p.edge < island.radius;
  auto airBound = [&](float vMax) { return vMax <= -p.band && vMax < p.band; };
  const bool allAir = body && (airBound(p.top - fy0) || airBound(fy1 - p.bottom));
  const bool allSolid = body && p.top - fy1 >= p.band && fy0 - p.bottom >= p.band;
  if (allAir || allSolid) {
    if (allAir && lakeCount == 0) return;
    std::fill(std::begin(solid), std::end(solid), allSolid);
  } else {
    ColumnBandNoise band(ctx, x, z);
    for (int h = 0; h < kWindow; ++h) {
      const float v = islandSurfaceDistance(island, p, y0 + h);
      solid[h] = islandSolidFor(v, p.band, [&] { return band.at(h); });
    }
  }

  for (int i = 0; i < lakeCount; ++i) {
    const IslandLake& lake = lakes[i];
    const float dx = static_cast<float>(wx) + 0.5f - lake.x, dz = static_cast<float>(wz) + 0.5f - lake.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    if (d > lake.radius) continue;
    const float q = d / lake.radius;
    const int32_t n = std::max(static_cast<int32_t>(std::lround((1.0f - q * q) * static_cast<float>(lake.depth))), 1);
    const int32_t floorY = lake.waterY - n;
    if (lake.kind == kLakeBasin) {
      // A flat sheet at waterY, at least n deep, with nothing of the island above it.
      const int32_t limit = std::min(floorY, static_cast<int32_t>(std::floor(p.top)));
      for (int h = 0; h < kWindow; ++h) {
        const int32_t y = ctx.baseY - 4 + h;
        if (y > lake.waterY) {
          solid[h] = false;
        } else if (y > limit) {
          solid[h] = false;
          water[h] = true;
        }
      }
    } else {
      // A notch in the rim: three cells of air over water that replaces solid cells.
      for (int h = 0; h < kWindow; ++h) {
        const int32_t y = ctx.baseY - 4 + h;
        if (y > lake.waterY && y <= lake.waterY + 3) {
          solid[h] = false;
        } else if (y > floorY && y <= lake.waterY && solid[h]) {
          solid[h] = false;
          water[h] = true;
        }
      }
    }
  }

  bool any = false;
  for (int h = 4; h < 20 && !any; ++h) any = solid[h] || water[h];
  if (!any) return;

  const uint16_t surface = ctx.skyColumns().surfaceBlock[x][z];
  const SurfaceLayers layers = surfaceLayers(surface);
  for (int y = 0; y < 16; ++y) {
    const int h = y + 4;
    uint16_t& cell = ctx.blocks[world::cellIndex(x, y, z)];
    if (cell != kAir) continue;  // the island found first keeps the cells it filled
    if (water[h]) {
      cell = kSkywater;
      continue;
    }
    if (!solid[h]) continue;
    uint16_t id;
    if (water[h + 1]) {
      id = kSand;
    } else {
      int k = 0;
      while (k < layers.count && solid[h + 1 + k]) ++k;
      id = k == 0 ? surface : (k < layers.count ? layers.under : kStone);
    }
    if (fallsWhenUnsupported(id) && !solid[h - 1]) id = kStone;
    cell = id;
  }
}

}  // namespace

int skyIslandsNear(int32_t baseY, int32_t baseX, int32_t baseZ, SkyIsland out[9]) {
  const int layer = (baseY - kSkyBottomY) >> 8;
  const float fy = static_cast<float>(baseY);
  int count = 0;
  for (int32_t j = skyCellOf(int64_t{baseZ} - 480), j1 = skyCellOf(int64_t{baseZ} + 495); j <= j1; ++j)
    for (int32_t i = skyCellOf(int64_t{baseX} - 480), i1 = skyCellOf(int64_t{baseX} + 495); i <= i1; ++i) {
      const SkyIsland& is = cachedSkyIsland(i, j, layer);
      if (!is.present || count == 9) continue;
      const float level = static_cast<float>(is.levelY);
      if (!(fy <= level + 48.0f + is.blendWidth + 8.0f)) continue;
      if (!(level - 1.16f * is.depth - is.blendWidth - 1.0f <= static_cast<float>(baseY + 16))) continue;
      const double nx = std::clamp(is.centerX, static_cast<double>(baseX), static_cast<double>(baseX + 16));
      const double nz = std::clamp(is.centerZ, static_cast<double>(baseZ), static_cast<double>(baseZ + 16));
      const double dx = is.centerX - nx, dz = is.centerZ - nz;
      const float limit = 1.34f * is.radius + is.blendWidth + 2.0f;
      if (dx * dx + dz * dz > static_cast<double>(limit) * static_cast<double>(limit)) continue;
      out[count++] = is;
    }
  return count;
}

void generateSkyChunk(world::Chunk& chunk, int32_t baseY, int32_t baseX, int32_t baseZ) {
  const int layer = (baseY - kSkyBottomY) >> 8;
  SkyIsland islands[9];
  const int count = skyIslandsNear(baseY, baseX, baseZ, islands);
  if (count == 0) {
    chunk.setUniformBlock(kAir);
    return;
  }
  // A fresh array of air; a regenerated chunk's old array is released, never copied.
  chunk.setUniformBlock(kAir);
  world::ChunkBlocks& blocks = chunk.mutableBlocks();
  SkyChunkContext ctx{layer, baseX, baseY, baseZ, blocks, nullptr, {}};

  for (int k = 0; k < count; ++k) {
    const SkyIsland& island = islands[k];
    // The lakes whose square meets the chunk's, chosen once per island.
    IslandLake lakes[3];
    int lakeCount = 0;
    const IslandLakes& all = islandLakesFor(island, layer);
    for (int i = 0; i < all.count; ++i) {
      const IslandLake& l = all.entries[i];
      if (l.x - l.radius <= static_cast<float>(baseX + 16) && l.x + l.radius >= static_cast<float>(baseX) &&
          l.z - l.radius <= static_cast<float>(baseZ + 16) && l.z + l.radius >= static_cast<float>(baseZ))
        lakes[lakeCount++] = l;
    }
    const IslandColumnsMemo& shape = islandColumnsFor(ctx, island);
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z)
        if (shape.columns[x * 16 + z].valid) fillIslandColumn(ctx, island, shape.columns[x * 16 + z], lakes, lakeCount, x, z);
  }

  for (int k = 0; k < count; ++k)
    for (const CloudOreSite& s : cloudOreSitesFor(islands[k], layer)) {
      const int lx = s.x - baseX, ly = s.y - baseY, lz = s.z - baseZ;
      if (static_cast<unsigned>(lx) > 15 || static_cast<unsigned>(ly) > 15 || static_cast<unsigned>(lz) > 15) continue;
      uint16_t& cell = blocks[world::cellIndex(lx, ly, lz)];
      if (cell == kStone) cell = kCloudOre;
    }

  growSkyTrees(blocks, islands, count, layer, baseX, baseY, baseZ);

  for (int k = 0; k < count; ++k) {
    int32_t sx, sz;
    if (!stabilizerSite(islands[k], layer, sx, sz)) continue;
    if (sx < baseX || sx >= baseX + 16 || sz < baseZ || sz >= baseZ + 16) continue;
    const IslandColumn c = islandColumnAt(islands[k], layer, sx, sz);
    if (!c.valid) continue;
    const int32_t y = static_cast<int32_t>(std::floor((c.top + c.bottom) * 0.5f));
    if (y >= baseY && y < baseY + 16) blocks[world::cellIndex(sx - baseX, y - baseY, sz - baseZ)] = kStabilizer;
  }

  chunk.compact();
}

}  // namespace worldgen
