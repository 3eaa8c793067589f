#pragma once
// The ground biomes lend the sky islands their tops: the elevation of an island's upper
// surface above its level, and its surface block, per block column. Both follow from the
// climate point of the column alone (continentalness plays no part), so an island over
// the ocean still carries the biome that the climate there would give.

#include <cstdint>
#include <memory>

#include "worldgen/biomes.h"

namespace worldgen {

// Per-chunk-column data of the sky realm, indexed [x][z] inside the chunk column;
// immutable once computed and shared by every sky chunk of the column, in both layers.
struct SkyColumns {
  float elevation[16][16];
  uint16_t surfaceBlock[16][16];
};

// Elevation from the weights of the column's climate point: 48 (1 - e^(-(H - 64) / 48))
// for the blended land height H; 0 at H = 64, approaching 48 from below above it.
float skyElevation(const float weights[kBiomeCount], int32_t x, int32_t z);
float skyElevation(int32_t x, int32_t z);

// The record of the chunk column whose lowest block corner is (blockX, blockZ), both
// multiples of 16: from the shared sky-column cache, computed without a lock on a miss;
// the first record inserted wins.
std::shared_ptr<const SkyColumns> skyColumnsFor(int32_t blockX, int32_t blockZ);

// Fills a record without touching the cache.
void computeSkyColumns(SkyColumns& out, int32_t blockX, int32_t blockZ);

}  // namespace worldgen
