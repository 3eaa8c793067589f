#pragma once
// Block geometry: the collision mask of every id (octant masks and door states), the
// boxes they stand for, the selection boxes, and whether light passes a block.

#include <cstdint>

#include "core/vec.h"
#include "world/entity_shape.h"

namespace world {

class Chunk;
class Region;

// Up to 8 axis-aligned boxes in cell coordinates (0..1 on each axis).
struct BlockShape {
  uint32_t count = 0;
  core::Vec3 min[8];
  core::Vec3 max[8];
};

// 0 no collision; 1..255 an octant mask (bit ix*4 + iy*2 + iz); 0x100 | s a door in state s.
uint16_t collisionMask(uint16_t id);
bool passesLight(uint16_t id);

// Boxes of a collision mask (octant masks from the mask table, doors from the door table
// by mask & 15). Mask 0 has no box. The tables are built once, on first use.
const BlockShape& blockShape(uint16_t mask);
// Selection boxes of a block id: what a ray pick meets and the outline is drawn around.
const BlockShape& blockBoxes(uint16_t id);
// Exactly one box, the whole cell.
bool isUnitBox(const BlockShape& shape);

int blockVariantIndex(uint16_t id);  // material 0 stone, 1 cobblestone, 2 wood
int blockSideIndex(uint16_t id);     // side or rotation 0..3

// The cell (c .. c+1) against the player box (x +- 0.3, y .. y+1.8, z +- 0.3), touching counts.
bool cellOverlapsPlayerBox(core::Vec3 player, core::IVec3 cell);

// Any colliding block of the chunk (world origin o) inside the inclusive world block range;
// a uniform chunk answers for its one id.
bool anySolidIn(const Chunk& chunk, core::IVec3 origin, core::IVec3 min, core::IVec3 max);
// Any colliding block of the region inside the inclusive world block range; chunks outside
// the region or absent count as solid when missingIsSolid.
bool boxHitsSolid(const Region& region, core::IVec3 min, core::IVec3 max, bool missingIsSolid);
// Whether the entity box (shrunk by 0.15, bottom raised by liftMargin when set) at the
// region-local position overlaps a block of the region; cells outside the region or in
// absent chunks are open.
bool boxBlockedInRegion(const Region& region, const EntityShape& shape, core::Vec3 position);

}  // namespace world
