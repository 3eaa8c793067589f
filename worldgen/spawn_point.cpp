/*
 * Hashes the seed into candidate columns, scores each by its river-carved height and keeps the
 * cheapest.
 */
#include "worldgen/spawn_point.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "worldgen/rivers.h"

namespace worldgen {

int32_t spawnCostForHeight(float height) {
  const int32_t h = static_cast<int32_t>(std::floor(height));
  // The offset of 1064 puts water far behind land: height 63.9 floors to 63 and costs 1001, a
  // price land only reaches at 1110.
  if (h < 64) return 1064 - h;
  if (h <= 109) return 0;
  return h - 109;
}

int32_t spawnCost(int32_t x, int32_t z) { return spawnCostForHeight(carvedHeight(x, z)); }

SpawnColumn spawnCandidate(uint64_t seed, const SpawnRect& rect, uint32_t k) {
  const int64_t minX = std::min(rect.minX, rect.maxX), maxX = std::max(rect.minX, rect.maxX);
  const int64_t minZ = std::min(rect.minZ, rect.maxZ), maxZ = std::max(rect.minZ, rect.maxZ);
  // Up to 2^32 columns wide: the remainder of a 32-bit value then is the value itself.
  const uint64_t w = static_cast<uint64_t>(maxX - minX + 1), d = static_cast<uint64_t>(maxZ - minZ + 1);
  const uint64_t s = seed * 0x9e3779b97f4a7c15ull;
  // The x draw adds an even step to an odd constant and the z draw to an even one, so no two draws
  // hash the same input.
  const uint64_t hx = static_cast<uint32_t>(core::splitMix64(s ^ (0x632be59bd9b4e019ull + 2ull * k)));
  const uint64_t hz = static_cast<uint32_t>(core::splitMix64(s ^ (0x632be59bd9b4e01aull + 2ull * k)));
  return {static_cast<int32_t>(minX + static_cast<int64_t>(hx % w)),
          static_cast<int32_t>(minZ + static_cast<int64_t>(hz % d))};
}

SpawnColumn findSpawnPoint(uint64_t seed, const SpawnRect& rect) {
  SpawnColumn best;
  int32_t bestCost = 0;
  for (uint32_t k = 0; k < 32; ++k) {
    const SpawnColumn c = spawnCandidate(seed, rect, k);
    const int32_t cost = spawnCost(c.x, c.z);
    if (k == 0 || cost < bestCost) {
      best = c;
      bestCost = cost;
    }
    // No cost is below 0, so later candidates could not win and their terrain need not be
    // evaluated.
    if (cost == 0) break;
  }
  return best;
}

}  // namespace worldgen
