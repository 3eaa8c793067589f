/*
 * Turns the climate weights of a column into an island's surface elevation and block, and shares
 * the results per chunk column. Cached records and single lookups go through the same weights
 * overload of skyElevation, so they agree.
 */
#include "worldgen/sky_columns.h"

#include <cmath>

#include "worldgen/shared_caches.h"
#include "worldgen/terrain.h"

namespace worldgen {

float skyElevation(const float weights[kBiomeCount], int32_t x, int32_t z) {
  const float h = blendBiomeHeight(weights, x, z);
  // H = 112 gives 48 * (1 - 1/e), about 30.3; a height below 64 gives a negative elevation.
  return 48.0f * (1.0f - std::exp(-(h - 64.0f) / 48.0f));
}

float skyElevation(int32_t x, int32_t z) {
  float w[kBiomeCount];
  biomeWeightsAt(x, z, w);
  return skyElevation(w, x, z);
}

void computeSkyColumns(SkyColumns& out, int32_t blockX, int32_t blockZ) {
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      float w[kBiomeCount];
      // One set of weights serves both the elevation and the surface block.
      biomeWeightsAt(blockX + x, blockZ + z, w);
      out.elevation[x][z] = skyElevation(w, blockX + x, blockZ + z);
      out.surfaceBlock[x][z] = kBiomes[dominantBiome(w)].surfaceBlock;
    }
}

std::shared_ptr<const SkyColumns> skyColumnsFor(int32_t blockX, int32_t blockZ) {
  return skyColumnCache().getOrCompute({blockX >> 4, blockZ >> 4},
                                       [&](SkyColumns& c) { computeSkyColumns(c, blockX, blockZ); });
}

}  // namespace worldgen
