#pragma once
// Block tests and placement rules over the id space: which ids may be placed, which
// blocks give way to a placed one, the oriented variant a placement produces, slab
// merging, block-entity blocks and the ray-pick test. Faces follow the shared order
// 0 -y, 1 -z, 2 -x, 3 +z, 4 +x, 5 +y (the new cell lies on that side of the clicked one).

#include <cstdint>

namespace world {

// Air, flowing levels, the stabilizer, ingot piles and every id outside the block table
// (250 and up) can never be placed; fluid sources can.
bool isPlaceable(uint16_t id);

// Whether a cell holding the present block may take the incoming one: only soft blocks
// (air, fluids, fire, grass foliage) give way, and fluids never displace one another.
bool fluidCanReplace(uint16_t incoming, uint16_t present);

// Quadrant of the placer's yaw in degrees: [315, 45) 4, [45, 135) 3, [135, 225) 2,
// [225, 315) 1. A yaw that is not a finite number counts as 4, like a placer without one.
uint8_t yawQuadrant(float yaw);

// The id a placement of id puts into the new cell, given the clicked face, the placer's
// yaw quadrant (1..4; anything else counts as 4), the request's upper-half and
// left-hinge flags, the block of the clicked cell and the yaw itself (signs turn in 16
// steps). 0 refuses the placement (a torch under a block). Faces above 5 count as 5.
uint16_t placementVariant(uint16_t id, uint8_t face, uint8_t quadrant, bool upperHalf, uint16_t clickedId,
                          bool leftHinge, float yaw);

// The double slab that a slab placed into a cell holding present makes, 0 for none: flat
// slabs with flat slabs, vertical with vertical, of one material. Halves are not compared.
uint16_t mergeSlabs(uint16_t placed, uint16_t present);

// Chests, ovens, smeltery controllers and smelting tables keep a block-entity record.
bool hasBlockEntity(uint16_t id);

// The test that ends a ray pick:
// 0 (and unknown modes) not air or a fluid; 1 also not fire or grass foliage;
// 2 not air and not a flowing level (sources count); 3 as 1 and also not torches, signs,
// wheat or cotton; 4 anything but air.
bool blockMatchesPickMode(uint16_t id, uint8_t mode);

}  // namespace world
