#pragma once
// The floating sky realm, y 1024 to 1535. Not written yet: every sky chunk is air.

#include <cstdint>

#include "world/chunk.h"

namespace worldgen {

// Per-chunk-column data of the sky realm, indexed [x][z] inside the chunk column;
// immutable once computed and shared.
struct SkyColumns {
  float elevation[16][16];
  uint16_t surfaceBlock[16][16];
};

// Fills the chunk whose lowest corner is (baseX, baseY, baseZ), baseY from 1024 to 1520.
void generateSkyChunk(world::Chunk& chunk, int32_t baseY, int32_t baseX, int32_t baseZ);

}  // namespace worldgen
