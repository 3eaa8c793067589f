#pragma once
// Ray picking of blocks: which block the player looks at, through which face and how far.
// The ray walks the grid cell by cell; a cell whose block passes the test mode stops it
// only where the ray meets one of the block's selection boxes, so it passes the open
// parts of slabs, stairs, torches and doors.

#include <cstdint>

#include "core/vec.h"
#include "world/block_shape.h"
#include "world/region.h"

namespace world {

struct PickResult {
  int32_t x = 0, y = 0, z = 0;  // world position of the hit block
  uint32_t face = 0;            // face the ray entered through (0 -y, 1 -z, 2 -x, 3 +z, 4 +x, 5 +y)
  float distance = 0;           // along the normalised ray to the entry point; 0 from inside
};

// The ray starts at offset + origin (origin kept small so the float part stays exact) and
// runs along direction (any length, not zero) for at most reach blocks and 255 cells.
// Cells are read through testBlockAt with its one-region cache, which applies the mode
// (blockMatchesPickMode). On a miss out is left as it was.
bool pickBlock(const RegionMap& map, PickResult& out, core::IVec3 offset, core::Vec3 origin,
               core::Vec3 direction, uint8_t mode, float reach);

// The same over one region: cells outside its cube, outside y -512..2047 or in absent
// chunks read as air.
bool pickBlockInRegion(const Region& region, PickResult& out, core::IVec3 offset, core::Vec3 origin,
                       core::Vec3 direction, uint8_t mode, float reach);

// Slab test of the shape's boxes placed at the cell corner (in the ray's frame) against
// the ray from origin along the normalised direction. On a hit within reach, distance
// and face receive the nearest box's entry (0 and the dominant-axis face from inside a
// box); on a miss they are left as they were.
bool rayHitsShape(const BlockShape& shape, core::Vec3 corner, core::Vec3 origin, core::Vec3 direction,
                  float& distance, uint32_t& face, float reach);

}  // namespace world
