/*
 * Places up to two lakes and at times an edge spring on an island, using salted draws from its
 * cell and layer. For each lake islandLakes tries four discs, has lakeSiteFits test them and keeps
 * the most even one; edgeSpringSite looks for the spring's place at the rim. islandLakesFor
 * remembers results by cell and layer alone, so the island passed in must be the one skyIslandAt
 * gives for them.
 */
#include "worldgen/sky_lakes.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>

#include "worldgen/noise.h"
#include "worldgen/sky_columns.h"

namespace worldgen {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr uint32_t kLakeLayerStep = 0x8DDE6E40u;

struct LakesSlot {
  int32_t cellX = 0, cellZ = 0, layer = 0;
  uint8_t filled = 0;
  IslandLakes lakes;
};

inline uint32_t lakeHash(const SkyIsland& is, uint32_t salt) { return cellHash2(is.cellX, is.cellZ, salt); }
inline float lakeDraw(const SkyIsland& is, uint32_t salt) { return unitFloat(lakeHash(is, salt)); }

inline int32_t floorInt(float v) { return static_cast<int32_t>(std::floor(v)); }

}  // namespace

LakeSite lakeSiteFits(const SkyIsland& island, int layer, float px, float pz, float radius) {
  LakeSite site;
  // The extra 1.5 blocks form the shore ring, whose tops set the water level.
  const float rr = radius + 1.5f;
  int32_t lowest = INT32_MAX, highest = INT32_MIN;
  const int32_t x0 = floorInt(px - rr), x1 = static_cast<int32_t>(std::ceil(px + rr));
  const int32_t z0 = floorInt(pz - rr), z1 = static_cast<int32_t>(std::ceil(pz + rr));
  for (int32_t x = x0; x <= x1; ++x)
    for (int32_t z = z0; z <= z1; ++z) {
      const float dx = static_cast<float>(x) + 0.5f - px, dz = static_cast<float>(z) + 0.5f - pz;
      const float d = std::sqrt(dx * dx + dz * dz);
      if (d > rr) continue;
      float edge;
      if (!islandEdge(island, x, z, edge) || edge >= island.radius) return site;
      const bool floorColumn = d <= radius;
      // The band does not depend on elevation, and floor columns need only the band, so their
      // climate lookup is skipped.
      const float elevation = floorColumn ? 0.0f : skyElevation(x, z);
      const IslandColumn c = islandColumnProfile(island, layer, x, z, edge, elevation);
      if (c.band > 0.0f) return site;  // lakes sit only in the calm middle
      if (floorColumn) continue;
      const int32_t top = floorInt(c.top);
      lowest = std::min(lowest, top);
      highest = std::max(highest, top);
    }
  if (lowest == INT32_MAX) return site;
  site.fits = true;
  // One block under the lowest shore top, so the shore encloses the water: tops from 1100 to 1103
  // give water at 1099 and an unevenness of 3.
  site.waterY = lowest - 1;
  site.unevenness = highest - lowest;
  return site;
}

bool edgeSpringSite(const SkyIsland& island, int layer, IslandLake& out) {
  const float angle = kTwoPi * lakeDraw(island, static_cast<uint32_t>(layer) * kLakeLayerStep + 0x8C041F17u);
  const float dx = std::cos(angle), dz = std::sin(angle);
  const float cx = static_cast<float>(island.centerX), cz = static_cast<float>(island.centerZ);
  const float r = island.radius;
  int32_t lastX = 0, lastZ = 0;
  bool first = true;
  // Walks inward from just beyond the farthest possible edge, so the first solid block found is on
  // the outside. Half-block steps often hit the same column twice, which the test below skips.
  for (float d = 1.34f * r + island.blendWidth + 1.0f; d > 0.45f * r; d -= 0.5f) {
    const int32_t x = floorInt(cx + d * dx), z = floorInt(cz + d * dz);
    if (!first && x == lastX && z == lastZ) continue;
    first = false;
    lastX = x;
    lastZ = z;
    const IslandColumn c = islandColumnAt(island, layer, x, z);
    if (!c.valid) continue;
    // Outside this range the solid rule yields air, so scanning from the top finds the column's
    // highest solid block.
    for (int32_t y = floorInt(c.top + c.band), y1 = floorInt(c.bottom - c.band) - 1; y >= y1; --y) {
      if (!islandSolidAt(island, c, layer, x, y, z)) continue;
      out = {};
      // The centre is set 2 blocks inward from the block found, so the disc of radius 2 just
      // reaches it.
      out.x = static_cast<float>(x) + 0.5f - 2.0f * dx;
      out.z = static_cast<float>(z) + 0.5f - 2.0f * dz;
      out.radius = 2.0f;
      out.waterY = y;
      out.depth = 2;
      out.kind = kEdgeSpring;
      return true;
    }
  }
  return false;
}

IslandLakes islandLakes(const SkyIsland& island, int layer) {
  IslandLakes result;
  if (!island.present) return result;
  const uint32_t l = static_cast<uint32_t>(layer) * kLakeLayerStep;
  const uint32_t wanted = lakeHash(island, l + 0x2A3B98D0u) % 3;
  const float cx = static_cast<float>(island.centerX), cz = static_cast<float>(island.centerZ);
  for (uint32_t k = 0; k < wanted; ++k) {
    bool found = false;
    IslandLake best;
    int32_t bestUnevenness = 0;
    for (uint32_t a = 0; a < 4; ++a) {
      // 4 * k + a differs for each of the up to eight candidates, which gives each its own salts;
      // unsigned wraparound is harmless here.
      const uint32_t b = 0x1BF76698u + l + (4 * k + a) * 0x78DDE6E4u;
      const float radius = 1.5f + 4.5f * lakeDraw(island, b + 0xC3910C8Eu);
      // Keeps the disc and its shore within 0.45 of the island's radius: 200 with a lake of radius
      // 4 leaves 90 - 5.5 = 84.5.
      const float reach = 0.45f * island.radius - radius - 1.5f;
      if (reach <= 0.0f) continue;
      const float angle = kTwoPi * lakeDraw(island, b + 0x61C88647u);
      // The square root spreads centres evenly by area; without it they would crowd the middle.
      const float dist = reach * std::sqrt(lakeDraw(island, b));
      const float px = cx + dist * std::cos(angle), pz = cz + dist * std::sin(angle);
      const LakeSite site = lakeSiteFits(island, layer, px, pz, radius);
      // On equal unevenness the earlier candidate stays. A lake with no fitting candidate is left
      // out, so count may be below wanted.
      if (!site.fits || site.unevenness >= 5 || (found && site.unevenness >= bestUnevenness)) continue;
      found = true;
      bestUnevenness = site.unevenness;
      best = {};
      best.x = px;
      best.z = pz;
      best.radius = radius;
      best.waterY = site.waterY;
      // The depth is 1 to 3; the min guards against a product that reaches 3.
      best.depth = 1 + std::min(static_cast<int32_t>(3.0f * lakeDraw(island, b + 0x9E3779B9u)), 2);
      best.kind = kLakeBasin;
    }
    if (found) result.entries[result.count++] = best;
  }
  // Two lakes whose discs come within a block of each other form one basin: the lower
  // lake clears everything above its level, which would open the higher lake's shore, so
  // both take the lower level (every shore column of either lies above it).
  if (result.count == 2) {
    IslandLake& a = result.entries[0];
    IslandLake& b = result.entries[1];
    const float dx = a.x - b.x, dz = a.z - b.z;
    if (std::sqrt(dx * dx + dz * dz) <= a.radius + b.radius + 1.0f) a.waterY = b.waterY = std::min(a.waterY, b.waterY);
  }
  IslandLake spring;
  // The site search runs only for the one island in ten whose draw passes. Added after the levels
  // are merged, the spring keeps its own height.
  if (lakeDraw(island, l + 0xC8731289u) < 0.1f && edgeSpringSite(island, layer, spring))
    result.entries[result.count++] = spring;
  return result;
}

// The reference points into this thread's slot and is overwritten when another cell or layer that
// maps to the same slot is asked for.
const IslandLakes& islandLakesFor(const SkyIsland& island, int layer) {
  thread_local std::unique_ptr<std::array<LakesSlot, 128>> slots;
  if (!slots) slots = std::make_unique<std::array<LakesSlot, 128>>();
  LakesSlot& s = (*slots)[static_cast<size_t>(layer * 64 + (island.cellZ & 7) * 8 + (island.cellX & 7))];
  if (!s.filled || s.cellX != island.cellX || s.cellZ != island.cellZ || s.layer != layer) {
    s.lakes = islandLakes(island, layer);
    s.cellX = island.cellX;
    s.cellZ = island.cellZ;
    s.layer = layer;
    s.filled = 1;
  }
  return s.lakes;
}

}  // namespace worldgen
