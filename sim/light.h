#pragma once
// Sky and block light over a RegionMap: whole-area recomputation, incremental relight
// around one changed cell, and the sky level of any position. Every cell's light byte
// holds sky light in the high nibble and block light in the low nibble.
//
// Sky light exists only in the band y -256..511: from y 512 up every cell has sky 15,
// below -256 every cell has sky 0. Block light works at every height.
//
// The writers report each chunk whose light they changed into a caller-owned set, so
// the caller can re-mesh or publish exactly those chunks. All operations run on the
// calling thread and need exclusive use of the map; light arrays that other threads
// still hold are copied before the first write.

#include <cstdint>
#include <unordered_set>

#include "core/vec.h"
#include "world/region.h"

namespace sim {

// Chunk coordinates: world block coordinates >> 4.
using ChunkPos = core::IVec3;
using ChunkPosSet = std::unordered_set<ChunkPos, core::IVec3Hash>;

constexpr int32_t kSkyBandMinY = -256;
constexpr int32_t kSkyBandMaxY = 511;

// Block light a block emits: 15 for "light" and lava, 14 for torches and fire, 3 for a
// lit oven, 0 for everything else.
uint8_t lightEmission(uint16_t id);

// Blocks that pass light but turn full sky light falling straight into them into 14, and
// so end the vertical sky descent above them: leaves, placed leaves, cloud ore, cotton.
bool dimsSkyLight(uint16_t id);

// Recomputes the light of the block columns x0 <= x < x0 + w, z0 <= z < z0 + d over the
// whole height of the world and reconciles it with the light around the area. x0, z0, w
// and d are multiples of 16. Afterwards `changed` also names every chunk of the area
// whose light or lightReady flag differs from before, and every chunk outside the area
// whose light was written. Every chunk of the area ends with lightReady = 1.
void lightArea(world::RegionMap& map, int32_t x0, int32_t z0, int32_t w, int32_t d, ChunkPosSet& changed);

// lightArea over the 256 x 256 columns of the region at regionPos (its y is not used).
void lightRegionArea(world::RegionMap& map, core::IVec3 regionPos, ChunkPosSet& changed);
void lightRegionArea(world::RegionMap& map, core::IVec3 regionPos);

// The block at (x, y, z) has just become newId: updates block and sky light around it and
// adds the position's chunk and every chunk whose light was written to `changed`. Does
// nothing when no chunk holds the position.
void relightAt(world::RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t newId, ChunkPosSet& changed);

// Sky level 0..15 of a position: the cell's sky nibble where a chunk holds it; without a
// chunk 15 from y 512 up, 0 below -256, and inside the band 15 exactly when no chunk lies
// above it in its region column up to y 511. 0 outside y -512..2047.
uint8_t lightAt(const world::RegionMap& map, int32_t x, int32_t y, int32_t z);

}  // namespace sim
