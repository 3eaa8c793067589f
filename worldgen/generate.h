#pragma once
// Entry of the world generator: fills regions chunk by chunk from world coordinates
// alone, with no world seed, so the same position yields the same blocks on any thread
// and in any order. Vertical bands: chunk y -32..63 terrain, 64..95 the sky realm, 96
// and above air.
//
// Threads: any number may generate at once, each on its own regions. The shared caches
// are the only shared state; everything else (scratch lists, lattice caches) is per
// thread, created on the thread's first chunk and freed when the thread ends.

#include <cstdint>
#include <memory>

#include "world/chunk.h"
#include "world/gen_features.h"
#include "world/region.h"

namespace worldgen {

// Stores the region coordinates, then generates every chunk: cx outermost, then cz,
// then cy innermost.
void generateRegion(world::Region& region, int32_t x, int32_t y, int32_t z);

// Generates (or regenerates) one chunk of a region in place, local coordinates 0..15.
// Fills the column record slot first when it is empty and keeps it otherwise.
void generateRegionChunk(world::Region& region, int32_t cx, int32_t cy, int32_t cz);

// Overwrites every cell of chunk, whose global chunk y is chunkY and whose lowest block
// corner is (x, chunkY * 16, z).
void generateChunk(world::Chunk& chunk, const world::GenFeatures& features, int32_t chunkY, int32_t x, int32_t z);

// The record of chunk column (regionX * 16 + cx, regionZ * 16 + cz), computed once per
// process and shared.
std::shared_ptr<const world::GenFeatures> genFeaturesFor(int32_t regionX, int32_t regionZ, int32_t cx, int32_t cz);

// Module initialiser, once per process: the core constants and the shared caches.
void initCoreModule();

// The speed the client logic multiplies with a unit direction to get a velocity; set
// by initCoreModule (0 before). Generation does not use it.
float coreSpeed();

}  // namespace worldgen
