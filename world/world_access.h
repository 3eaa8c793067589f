#pragma once
// Reading and writing the world by world position through the RegionMap.
// Reads accept y -512..2047, writes -512..1535; everything else answers "nothing there".

#include <cstdint>

#include "world/block_edit.h"
#include "world/region.h"

namespace world {

struct LocalCell {
  int x = 0, y = 0, z = 0;
};

// The chunk holding a world position, or null. local receives x & 15, y & 15, z & 15
// only when a chunk is returned.
Chunk* chunkAtWorld(const RegionMap& map, int32_t x, int32_t y, int32_t z, LocalCell* local = nullptr);

// The last region a walk looked up, so that a ray inside one region does one lookup.
struct RegionCache {
  Region* region = nullptr;
  RegionKey key = 0;
};

// Whether the block at the position passes the pick test of the mode; the id goes to
// *id when a chunk holds the position (left unchanged otherwise).
bool testBlockAt(const RegionMap& map, RegionCache& cache, int32_t x, int32_t y, int32_t z, uint8_t mode,
                 uint16_t* id = nullptr);

// The client's block write: air never creates a chunk, a new chunk takes the light rule
// of newChunkLight.
void setBlockAt(RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t id);

// False when no chunk holds the position or the id is already there; never creates a chunk.
bool setBlockIfDifferent(RegionMap& map, const BlockEdit& edit);
void clearBlockAt(RegionMap& map, const BlockEdit& edit);

// The block id at a world position; air where nothing is.
uint16_t blockAt(const RegionMap& map, int32_t x, int32_t y, int32_t z);

}  // namespace world
