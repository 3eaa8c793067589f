#pragma once
// A small hand-built world for tests: regions filled by horizontal layers, with no
// generator involved.

#include <cstdint>

#include "core/vec.h"
#include "world/region.h"

namespace testsupport {

// Fills world y in [y0, y1] with id over the region's whole 256 x 256 area, through
// Region::setBlock (so the chunk light rule applies). Whole chunks become uniform.
void fillLayers(world::Region& region, int32_t y0, int32_t y1, uint16_t id);

// Sets one block in whatever region of the map holds it.
void put(world::RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t id);

// Gives every empty chunk slot of the region a chunk of air, as a generated server
// region has (the server treats an absent chunk as not yet there: solid).
void createAllChunks(world::Region& region);

// A world of the regions rx0..rx1 x {ry} x rz0..rz1 with stone up to y = groundY - 1,
// grass at groundY and air above.
void makeFlatWorld(world::RegionMap& map, int rx0, int rx1, int rz0, int rz1, int32_t groundY, int ry = 0);

// Makes every chunk of the inclusive chunk-coordinate box present (new chunks are air
// with light 0), creating the regions that hold them.
void addChunks(world::RegionMap& map, core::IVec3 minChunk, core::IVec3 maxChunk);

// Sets every block of the inclusive world box to id (present chunks only for air).
void fillBox(world::RegionMap& map, core::IVec3 min, core::IVec3 max, uint16_t id);

}  // namespace testsupport
