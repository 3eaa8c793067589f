/*
 * Derives floating islands from their cell and layer and decides which blocks they fill.
 * skyIslandAt draws the island, islandEdge gives a column's noisy distance from the centre,
 * islandColumnProfile turns that into top, bottom and band, and islandSolidAt applies them to a
 * block. cachedSkyIsland and startIsland only remember such results. A column may be used only
 * after islandEdge returned true or valid is set.
 */
#include "worldgen/sky_islands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "worldgen/band_noise.h"
#include "worldgen/noise.h"
#include "worldgen/sky_columns.h"

namespace worldgen {
namespace {

constexpr uint32_t kLayerSaltStep = 0xE3779B90u;
// Upper limits per layer; the cluster noise can only lower them.
constexpr float kIslandChance[2] = {0.433f, 0.866f};

struct IslandSlot {
  int32_t cellX = 0, cellZ = 0, layer = 0;
  uint8_t filled = 0;
  SkyIsland island;
};

}  // namespace

float skyIslandDraw(int32_t cellX, int32_t cellZ, int layer, uint32_t salt) {
  return unitFloat(cellHash2(cellX, cellZ, salt + static_cast<uint32_t>(layer) * kLayerSaltStep));
}

SkyIsland skyIslandAt(int32_t i, int32_t j, int layer) {
  SkyIsland island;
  const float chance = kIslandChance[layer];
  const float u0 = skyIslandDraw(i, j, layer, 0x71E9AF1Fu);
  // The cluster factor s is at most 1, so this draw would fail the later test too; the noise is
  // skipped.
  if (u0 >= chance) return island;

  // The centre falls anywhere in its own cell: i = -1 with a draw of 0.25 gives -600. The body may
  // reach into neighbouring cells.
  const double cx = 800.0 * static_cast<double>(i) + 800.0 * static_cast<double>(skyIslandDraw(i, j, layer, 0x102128D8u));
  const double cz = 800.0 * static_cast<double>(j) + 800.0 * static_cast<double>(skyIslandDraw(i, j, layer, 0xAE58A291u));

  // Islands cluster where this large-scale noise is high.
  const uint32_t l = static_cast<uint32_t>(layer);
  const double f1 = wide(0.00024f), f2 = wide(0.00048f);
  const float p = gradientNoise3(l + 0xCAFEBD8Eu, cx * f1, kSliceY, cz * f1);
  const float q = gradientNoise3(l + 0xCAFEBE11u, cx * f2, kSliceY, cz * f2);
  const float s = smoothstep01(((p + 0.5f * q) / 1.5f - 0.03f) / 0.13f);
  // The same draw is compared again, so the overall chance is chance * s, for example 0.433 * 0.5
  // = 0.2165 in layer 0.
  if (u0 >= chance * s) return island;

  const float r = 140.0f + 200.0f * skyIslandDraw(i, j, layer, 0x4C901C4Au);
  const float d = 0.28f * r;
  // Room for the underside and its band above the layer floor.
  const int32_t a = static_cast<int32_t>(std::ceil(1.16f * d + 24.0f));
  // Never negative: the largest radius, 340, gives d = 95.2 and a = 135, which leaves 24. The
  // level thus stays at or below 1191 in layer 0, with room for 48 blocks of elevation and a band
  // of 24 under the layer's top at 1279.
  const float spread = static_cast<float>(159 - a) * skyIslandDraw(i, j, layer, 0xEAC79603u);

  island.centerX = cx;
  island.centerZ = cz;
  island.radius = r;
  island.depth = d;
  island.featureScale = 1.0f;
  island.blendWidth = 24.0f;
  island.levelY = 1032 + 256 * layer + a + static_cast<int32_t>(spread);
  island.seed = cellHash2(i, j, 0x88FF0FBCu + l * kLayerSaltStep);
  island.cellX = i;
  island.cellZ = j;
  island.present = 1;
  return island;
}

const SkyIsland& cachedSkyIsland(int32_t cellX, int32_t cellZ, int layer) {
  thread_local std::unique_ptr<std::array<IslandSlot, 128>> slots;
  if (!slots) slots = std::make_unique<std::array<IslandSlot, 128>>();
  IslandSlot& s = (*slots)[static_cast<size_t>(layer * 64 + (cellZ & 7) * 8 + (cellX & 7))];
  // The filled flag matters for cell (0, 0) of layer 0, whose key equals that of an untouched
  // slot. Cells without an island are remembered as well.
  if (!s.filled || s.cellX != cellX || s.cellZ != cellZ || s.layer != layer) {
    s.island = skyIslandAt(cellX, cellZ, layer);
    s.cellX = cellX;
    s.cellZ = cellZ;
    s.layer = layer;
    s.filled = 1;
  }
  return s.island;
}

int32_t skyCellOf(int64_t block) {
  // Division truncates toward zero, so negative blocks are shifted first: -1 and -800 give cell
  // -1, -801 gives -2.
  const int64_t q = block >= 0 ? block / kSkyCellSize : (block - (kSkyCellSize - 1)) / kSkyCellSize;
  return static_cast<int32_t>(q);
}

bool islandEdge(const SkyIsland& island, int32_t x, int32_t z, float& edge) {
  const float r = island.radius, w = island.blendWidth;
  const double dx = static_cast<double>(x) - island.centerX, dz = static_cast<double>(z) - island.centerZ;
  const double d2 = dx * dx + dz * dz;
  // The outline noise moves the edge by at most 0.34 r, so columns farther out are rejected
  // without computing noise.
  const float limit = 1.34f * r + w;
  if (d2 > static_cast<double>(limit) * static_cast<double>(limit)) return false;
  // The frequency is tied to the radius, so large and small islands have outlines of similar
  // raggedness relative to their size.
  const float k = 2.2f / r;
  const float n = gradientNoise3(island.seed, wide(static_cast<float>(x) * k), kSliceY, wide(static_cast<float>(z) * k));
  const float e = 0.34f * r * n + static_cast<float>(std::sqrt(d2));
  if (e >= w + r) return false;
  // Near the centre the noise can push the distance below zero.
  edge = std::max(e, 0.0f);
  return true;
}

IslandColumn islandColumnProfile(const SkyIsland& island, int layer, int32_t x, int32_t z, float edge,
                                 float elevation) {
  IslandColumn c;
  const float r = island.radius, s = island.featureScale, w = island.blendWidth;
  const float level = static_cast<float>(island.levelY);
  const float t = edge / r;
  if (edge < r) {
    const double f = wide(0.028f / s);
    const float n = gradientNoise3(island.seed + 1u, static_cast<double>(x) * f, wide(107.96f), static_cast<double>(z) * f);
    const float t2 = t * t;
    // Full elevation out to t = 0.55, then falling to 0 at the rim, where top and bottom both meet
    // the level.
    c.top = level + elevation * (1.0f - smoothstep01((t - 0.55f) / 0.45f));
    // The fourth power keeps the bowl deep far out: at t = 0.5 the root is still about 0.97. Since
    // edge < r, its argument stays positive.
    c.bottom = level - (1.0f + 0.16f * n) * island.depth * std::sqrt(1.0f - t2 * t2);
  } else {
    c.top = level;
    c.bottom = level;
  }
  const double g = wide(160.0f * s);
  // Seeded by layer, not by island, so the pattern runs on from one island to the next.
  const float k = gradientNoise3(static_cast<uint32_t>(layer) + 0xCAFEBDA2u, static_cast<double>(x) / g, wide(69.96f),
                                 static_cast<double>(z) / g);
  // The band reaches its full width at t = 0.85. Inside t = 0.5 only the noise term counts, and
  // where k is at most 0.04 the band is 0.
  c.band = w * std::max(smoothstep01((t - 0.5f) / 0.35f), 0.85f * smoothstep01((k - 0.04f) / 0.18f));
  c.edge = edge;
  c.valid = 1;
  return c;
}

IslandColumn islandColumnAt(const SkyIsland& island, int layer, int32_t x, int32_t z) {
  float edge;
  if (!islandEdge(island, x, z, edge)) return {};
  // The profile ignores elevation in the fringe, so the climate lookup is skipped there.
  const float elevation = edge < island.radius ? skyElevation(x, z) : 0.0f;
  return islandColumnProfile(island, layer, x, z, edge, elevation);
}

bool islandSolidAt(const SkyIsland& island, const IslandColumn& column, int layer, int32_t x, int32_t y, int32_t z) {
  // The noise is passed as a callable, so it is computed only for blocks inside the band.
  return islandSolidFor(islandSurfaceDistance(island, column, y), column.band,
                        [&] { return bandNoise(x, y, z, layer); });
}

StartIsland startIsland() {
  static const StartIsland found = [] {
    StartIsland best;
    // Compared with squared distances, so only islands less than 10000 blocks away can win; with
    // none, found stays false.
    double bestDistance = 1e8;
    for (int32_t j = -13; j <= 12; ++j)
      for (int32_t i = -13; i <= 12; ++i) {
        const SkyIsland is = skyIslandAt(i, j, 0);
        if (!is.present) continue;
        const double dx = is.centerX - 9.5, dz = is.centerZ - 9.5;
        const double d = dx * dx + dz * dz;
        if (d < bestDistance) {
          bestDistance = d;
          best = {true, i, j};
        }
      }
    return best;
  }();
  return found;
}

bool stabilizerSite(const SkyIsland& island, int layer, int32_t& x, int32_t& z) {
  if (layer != 0 || !island.present) return false;
  const StartIsland start = startIsland();
  const bool isStart = start.found && start.cellX == island.cellX && start.cellZ == island.cellZ;
  if (!isStart && !(unitFloat(cellHash2(island.cellX, island.cellZ, 0x27368975u)) < 0.1f)) return false;
  x = static_cast<int32_t>(std::floor(island.centerX));
  z = static_cast<int32_t>(std::floor(island.centerZ));
  return true;
}

void stabilizerSitesIn(int layer, int32_t minX, int32_t minZ, int32_t maxX, int32_t maxZ, int32_t margin,
                       std::vector<uint64_t>& out) {
  if (layer != 0) return;
  // In 64 bits, so that a margin near the i32 limits cannot wrap the rectangle.
  const int64_t x0 = int64_t{minX} - margin, x1 = int64_t{maxX} + margin;
  const int64_t z0 = int64_t{minZ} - margin, z1 = int64_t{maxZ} + margin;
  // A centre lies in its island's own cell, so the cells touching the widened rectangle suffice.
  // They can extend beyond it, hence the bounds test below.
  for (int32_t j = skyCellOf(z0), j1 = skyCellOf(z1); j <= j1; ++j)
    for (int32_t i = skyCellOf(x0), i1 = skyCellOf(x1); i <= i1; ++i) {
      int32_t sx, sz;
      if (!stabilizerSite(cachedSkyIsland(i, j, 0), 0, sx, sz)) continue;
      if (sx < x0 || sx > x1 || sz < z0 || sz > z1) continue;
      // The step through uint32_t stops a negative x from spreading its sign bits into the half
      // that holds z.
      out.push_back(static_cast<uint64_t>(static_cast<uint32_t>(sx)) | static_cast<uint64_t>(static_cast<uint32_t>(sz)) << 32);
    }
}

}  // namespace worldgen
