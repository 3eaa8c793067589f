#pragma once
// The floating sky realm, y 1024 to 1535: chunks filled from the islands of their layer
// (bodies, lakes and springs, surface layers, cloud ore, trees and stabilizers). A pure
// function of the chunk position; touches only the chunk, this thread's caches and the
// shared sky-column cache.

#include <cstdint>

#include "world/chunk.h"
#include "worldgen/sky_columns.h"
#include "worldgen/sky_islands.h"

namespace worldgen {

// The islands that can reach the chunk (at most 9, in cell order: z outer, x inner).
int skyIslandsNear(int32_t baseY, int32_t baseX, int32_t baseZ, SkyIsland out[9]);

// Fills the chunk whose lowest corner is (baseX, baseY, baseZ), baseY a multiple of 16
// from 1024 to 1520, baseX and baseZ multiples of 16. A chunk that no island reaches, or
// that stays all air, is uniform air.
void generateSkyChunk(world::Chunk& chunk, int32_t baseY, int32_t baseX, int32_t baseZ);

}  // namespace worldgen
